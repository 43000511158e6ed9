/*
 * Recognises image files by their first bytes and turns their contents into a tool result small
 * enough to send inline. The sniffer works on the head of a file alone, and the type it reports is
 * handed back in as the MIME type. The contents are then decoded, and either passed on unchanged
 * or scaled and re-encoded in a loop of shrinking sizes until the base64 form fits. Whatever
 * cannot be decoded or made to fit ends as a text note. The functions share no mutable state, only
 * the size limits.
 */
#include "tools/src/read_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/src/base64.h"
#include "platform/src/image.h"

namespace moxel {

namespace {

// Does no bounds check: the caller makes sure that four bytes exist from `at` on. Bytes 00 00 00
// 0D give 13.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The length test comes first, so a short head gives false and substr never gets a position past
// the end.
bool has_at(std::string_view head, std::size_t at, std::string_view expected) {
    return at + expected.size() <= head.size() && head.substr(at, expected.size()) == expected;
}

// Walks the chunks in the head: an "acTL" before the first "IDAT" marks an animated PNG.
bool is_animated_png(std::string_view head) {
    // The first chunk follows the 8-byte signature.
    std::size_t position = 8;
    while (position + 8 <= head.size()) {
        const std::string_view type = head.substr(position + 4, 4);
        if (type == "acTL") return true;
        if (type == "IDAT") return false;
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence the 12.
        // An IHDR with 13 bytes of data at position 8 leads to 8 + 13 + 12 = 33. The sum is made
        // in 64 bits so that a huge length cannot wrap.
        const std::uint64_t next =
            position + static_cast<std::uint64_t>(big_endian_u32(head, position)) + 12;
        // A chunk that reaches past the head ends the walk, and the file then counts as not
        // animated.
        if (next <= position || next > head.size()) return false;
        position = static_cast<std::size_t>(next);
    }
    return false;
}

constexpr std::string_view kModelNote =
    "[Current model does not support images. The image will be omitted from this request.]";
constexpr int kJpegQualities[] = {80, 85, 70, 55, 40};
constexpr double kShrinkFactor = 0.75;

bool fits_budget(std::uint64_t encoded_bytes) {
    return base64_encoded_size(encoded_bytes) < kInlineImageBudget;
}

// The largest encoding whose base64 form fits.
constexpr std::uint64_t kLargestFittingEncoding = (kInlineImageBudget - 1) / 4 * 3;
// Base64 turns each started group of 3 bytes into 4 characters. The budget of 4718592 gives
// 1179647 whole groups, so 3538941 bytes encode to 4718588 characters, and one byte more makes
// exactly 4718592, which the strict comparison refuses. The two asserts hold the constant to that
// edge if the budget changes.
static_assert(base64_encoded_size(kLargestFittingEncoding) < kInlineImageBudget);
static_assert(base64_encoded_size(kLargestFittingEncoding + 1) >= kInlineImageBudget);

std::uint32_t rounded_side(double value) {
    const double rounded = std::round(value);  // halves away from zero
    return static_cast<std::uint32_t>(
        std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

// `mime_type` is a view, so it must point to a literal or to text that outlives this struct.
struct ChosenImage {
    std::string bytes;
    std::string_view mime_type;
    std::uint32_t width, height;
    bool reencoded;
    std::uint32_t source_width = 0, source_height = 0;
};

// The first encoding of the scaled source that fits: PNG, then JPEG at each quality.
std::optional<ChosenImage> encode_to_fit(const Image& source, std::uint32_t width,
                                         std::uint32_t height) {
    const Image scaled = resize_lanczos3(source, width, height);
    // A PNG that is missing or too large is no failure here; the JPEG qualities are tried next.
    if (auto png = encode_png(scaled, kLargestFittingEncoding); png && fits_budget(png->size()))
        return ChosenImage{std::move(*png), "image/png", width, height, true, 0, 0};
    for (int quality : kJpegQualities) {
        if (auto jpeg = encode_jpeg(scaled, quality); jpeg && fits_budget(jpeg->size()))
            return ChosenImage{std::move(*jpeg), "image/jpeg", width, height, true, 0, 0};
    }
    return std::nullopt;
}

std::uint32_t shrink(std::uint32_t side) {
    if (side == 1) return 1;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(side * kShrinkFactor)));
}

std::optional<ChosenImage> choose_image(std::string_view bytes, const Image& source) {
    // Both the bytes and the sides must fit for the original to pass untouched. Its MIME type
    // stays empty because only read_image knows it. An image with small sides but too many bytes
    // goes on to be re-encoded, at its full size first.
    if (fits_budget(bytes.size()) && source.width <= kMaxImageSide &&
        source.height <= kMaxImageSide)
        return ChosenImage{std::string(bytes), {},           source.width, source.height, false,
                           source.width,       source.height};
    std::uint32_t width = source.width, height = source.height;
    if (width > kMaxImageSide) {
        height = rounded_side(static_cast<double>(source.height) * kMaxImageSide / source.width);
        width = kMaxImageSide;
    }
    // Works on the sides already reduced above, so that both limits hold together: 3000x6000
    // becomes 2000x4000 first and then 1000x2000.
    if (height > kMaxImageSide) {
        width = rounded_side(static_cast<double>(width) * kMaxImageSide / height);
        height = kMaxImageSide;
    }
    for (;;) {
        if (auto chosen = encode_to_fit(source, width, height)) {
            // encode_to_fit leaves the source size at zero; read_image needs it for the coordinate
            // factor.
            chosen->source_width = source.width;
            chosen->source_height = source.height;
            return chosen;
        }
        if (width == 1 && height == 1) return std::nullopt;
        // 2000x1500 goes to 1500x1125 and then 1125x843. Each round scales the source again, not
        // the last result, so losses do not add up. A side above 1 gets smaller every time, which
        // ends the loop.
        const std::uint32_t next_width = shrink(width), next_height = shrink(height);
        if (next_width == width && next_height == height) return std::nullopt;
        width = next_width;
        height = next_height;
    }
}

ToolResult omitted_image_result(std::string_view mime_type, bool model_note) {
    std::string text = fmt::format(
        "Read image file [{}]\n[Image omitted: could not be resized below the inline image size "
        "limit.]",
        mime_type);
    if (model_note) fmt::format_to(std::back_inserter(text), "\n{}", kModelNote);
    ToolResult result;
    result.content.push_back(ContentBlock::text(text));
    return result;
}

}  // namespace

std::optional<std::string_view> sniff_image_type(std::string_view head) {
    head = head.substr(0, kImageSniffBytes);
    if (has_at(head, 0, "\xFF\xD8\xFF")) {
        // Three bytes are enough for a match, but a fourth byte of 0xF7 rules the file out.
        if (head.size() == 3 || static_cast<unsigned char>(head[3]) != 0xF7) return "image/jpeg";
        return std::nullopt;
    }
    if (has_at(head, 0, "\x89PNG\r\n\x1A\n")) {
        // The size test covers both reads after it, at 8 and at 12. An animated PNG yields no
        // type, so run_read goes on to treat the file as text.
        if (head.size() >= 16 && big_endian_u32(head, 8) == 13 && has_at(head, 12, "IHDR") &&
            !is_animated_png(head))
            return "image/png";
        return std::nullopt;
    }
    if (has_at(head, 0, "GIF")) return "image/gif";
    if (has_at(head, 0, "RIFF")) {
        // RIFF is a container for other formats too; the form name at byte 8, after the 4-byte
        // size, decides.
        if (has_at(head, 8, "WEBP")) return "image/webp";
        return std::nullopt;
    }
    return std::nullopt;
}

ToolResult omitted_image(std::string_view mime_type, const ModelHandle& model) {
    return omitted_image_result(mime_type, model && !model->accepts_images());
}

ToolResult read_image(std::string_view bytes, std::string_view mime_type,
                      const ModelHandle& model) {
    const bool model_note = model && !model->accepts_images();
    ToolResult result;

    std::optional<ChosenImage> chosen;
    // A failed decode and a failed fit both leave `chosen` empty and end in the same note.
    if (auto source = decode_image(bytes)) chosen = choose_image(bytes, *source);
    if (!chosen) return omitted_image_result(mime_type, model_note);
    if (!chosen->reencoded) chosen->mime_type = mime_type;

    std::string text = fmt::format("Read image file [{}]", chosen->mime_type);
    if (chosen->reencoded) {
        // The factor comes from the widths alone: 4000 shown at 2000 gives 2.00. A re-encoding at
        // full size gives 1.00.
        fmt::format_to(std::back_inserter(text),
                       "\n[Image: original {}x{}, displayed at {}x{}. Multiply coordinates by "
                       "{:.2f} to map to "
                       "original image.]",
                       chosen->source_width, chosen->source_height, chosen->width, chosen->height,
                       static_cast<double>(chosen->source_width) / chosen->width);
    }
    if (model_note) {
        fmt::format_to(std::back_inserter(text), "\n{}", kModelNote);
        result.content.push_back(ContentBlock::text(text));
        return result;
    }
    result.content.push_back(ContentBlock::text(text));
    result.content.push_back(
        ImageContent{base64_encode(chosen->bytes), std::string(chosen->mime_type)});
    return result;
}

}  // namespace moxel
