/*
 * Turns an image into the escape sequences that make a terminal show it, with the data in base64.
 * The ITerm2 protocol gets a single sequence; every other protocol value gets Kitty's. A Kitty
 * payload too long for one escape is split over several, and only the first carries the image's
 * settings.
 */
#include "tui/src/images/inline_image.h"

#include <fmt/format.h>

#include <string_view>

namespace moxel {
namespace {

// Kitty takes at most this many payload characters per escape.
constexpr std::size_t kKittyChunk = 4096;

int kitty_format_code(InlineImageFormat format) {
    switch (format) {
        case InlineImageFormat::Rgb24:
            return 24;
        case InlineImageFormat::Rgba32:
            return 32;
        case InlineImageFormat::Png:
            break;
    }
    return 100;
}

std::string encode_iterm2(const InlineImage& image, const KittyOptions& options) {
    std::string arguments = "inline=1";
    if (options.cols) {
        arguments += fmt::format(";width={};height=auto;preserveAspectRatio=1", *options.cols);
    }
    // This is the size of the data before base64, not the length of the payload.
    arguments += fmt::format(";size={}", image.data.size());
    return fmt::format("\x1b]1337;File={}:{}\x07", arguments, base64_encode(image.data));
}

std::string encode_kitty(const InlineImage& image, const KittyOptions& options) {
    // `q=2` keeps the terminal from sending replies, which would arrive as input.
    std::string control = fmt::format("a=T,f={},q=2", kitty_format_code(image.format));
    // Raw pixels do not tell their dimensions, while a PNG holds them itself.
    if (image.format != InlineImageFormat::Png) {
        control += fmt::format(",s={},v={}", image.width, image.height);
    }
    if (!options.move_cursor) control += ",C=1";
    if (options.cols) control += fmt::format(",c={}", *options.cols);
    if (options.rows) control += fmt::format(",r={}", *options.rows);
    if (options.id) control += fmt::format(",i={}", *options.id);
    // A placement belongs to an image, so its id is sent only along with an image id.
    if (options.id && options.placement_id) control += fmt::format(",p={}", *options.placement_id);

    const std::string payload = base64_encode(image.data);
    if (payload.size() <= kKittyChunk) return fmt::format("\x1b_G{};{}\x1b\\", control, payload);

    const std::string_view all(payload);
    // Rounds up: 10000 characters make 3 chunks, the last with 1808. The chunk size is a multiple
    // of 4, so no base64 group is split.
    const std::size_t chunks = (all.size() + kKittyChunk - 1) / kKittyChunk;
    std::string out;
    out.reserve(all.size() + control.size() + chunks * 16);
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::string_view chunk = all.substr(i * kKittyChunk, kKittyChunk);
        out += "\x1b_G";
        if (i == 0) {
            out += control;
            // At least two chunks exist here, so the first one announces more.
            out += ",m=1";
        } else {
            out += i + 1 < chunks ? "m=1" : "m=0";
        }
        out += ';';
        out += chunk;
        out += "\x1b\\";
    }
    return out;
}

}  // namespace

std::string encode_inline_image(const InlineImage& image, ImageProtocol protocol,
                                const KittyOptions& options) {
    if (protocol == ImageProtocol::ITerm2) return encode_iterm2(image, options);
    return encode_kitty(image, options);
}

}  // namespace moxel
