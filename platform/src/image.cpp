/*
 * Turns encoded image bytes into owned 8-bit pixels and pixels back into PNG or JPEG strings, with
 * stb and libwebp doing the codec work. Decoding first reads the declared size and refuses an
 * empty or oversized image, then branches on the WebP signature; whatever is not WebP goes to stb.
 * Pixels that a library allocated are adopted together with its own release function, while an
 * animation frame is copied into a fresh buffer. Encoding collects the writer's output in a
 * string, and for PNG a per-thread limit is set around the stb call.
 */
#include "platform/src/image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <cstring>

#include "platform/src/image_png_limit.h"

namespace moxel {

// The bytes start uninitialised, so the caller must write all of them before anything reads the
// buffer.
PixelBuffer PixelBuffer::allocate(std::size_t size) {
    PixelBuffer buffer;
    buffer.owned_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    buffer.size_ = size;
    return buffer;
}

// Takes ownership of `data`: `release` runs on it when the buffer is destroyed or overwritten by a
// move. `size` is taken on trust, so it must match what the library allocated.
PixelBuffer PixelBuffer::adopt(std::uint8_t* data, std::size_t size, void (*release)(void*)) {
    PixelBuffer buffer;
    buffer.adopted_ = std::unique_ptr<std::uint8_t, void (*)(void*)>(data, release);
    buffer.size_ = size;
    return buffer;
}

namespace {

// Bytes 4 to 7 hold the RIFF length and are skipped. The size test comes first because `substr(8,
// 4)` throws on a view shorter than 8 bytes.
bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

const stbi_uc* stb_bytes(std::string_view bytes) {
    return reinterpret_cast<const stbi_uc*>(bytes.data());
}

// stb takes an int length; anything longer is not an image we read.
bool fits_int(std::string_view bytes) {
    return bytes.size() <= static_cast<std::size_t>(INT32_MAX);
}

void release_webp(void* data) { WebPFree(data); }
void release_stb(void* data) { stbi_image_free(data); }

Result<Image> decode_webp(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
        return fail("not a WebP image");
    Image image;
    image.width = static_cast<std::uint32_t>(features.width);
    image.height = static_cast<std::uint32_t>(features.height);
    if (!features.has_animation) {
        int width = 0, height = 0;
        // The channel count must agree with the decode function picked below, since the buffer
        // size is computed from it: 100 x 50 without alpha is 100 * 50 * 3 = 15000 bytes.
        image.channels = features.has_alpha ? 4 : 3;
        std::uint8_t* pixels = features.has_alpha
                                   ? WebPDecodeRGBA(data, bytes.size(), &width, &height)
                                   : WebPDecodeRGB(data, bytes.size(), &width, &height);
        if (!pixels) return fail("corrupt WebP image");
        const std::size_t size = static_cast<std::size_t>(width) * height * image.channels;
        image.pixels = PixelBuffer::adopt(pixels, size, &release_webp);
        image.width = static_cast<std::uint32_t>(width);
        image.height = static_cast<std::uint32_t>(height);
        return image;
    }
    // An animation: its first frame, composed on the canvas.
    WebPAnimDecoderOptions options;
    // The init call fails when the header and the linked library disagree on their ABI version.
    if (!WebPAnimDecoderOptionsInit(&options)) return fail("WebP decoder unavailable");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData webp_data{data, bytes.size()};
    // Owned here so that each early return below also deletes the decoder. It reads from `bytes`
    // without copying them, which therefore must stay alive as long as it does.
    const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
        WebPAnimDecoderNew(&webp_data, &options), &WebPAnimDecoderDelete);
    if (!decoder) return fail("corrupt WebP animation");
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail("corrupt WebP animation");
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame)
        return fail("corrupt WebP animation");
    image.width = info.canvas_width;
    image.height = info.canvas_height;
    image.channels = 4;
    const std::size_t size = static_cast<std::size_t>(image.width) * image.height * 4;
    image.pixels = PixelBuffer::allocate(size);
    std::memcpy(image.pixels.data(), frame, size);  // the frame belongs to the decoder
    return image;
}

Result<Image> decode_with_stb(std::string_view bytes) {
    if (!fits_int(bytes)) return fail("image file too large");
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, file_channels = 0;
    if (!stbi_info_from_memory(stb_bytes(bytes), length, &width, &height, &file_channels))
        return fail("unknown image format");
    // JPEG has no alpha; PNG and GIF may have it even when the header does not say so.
    const bool is_jpeg = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                         static_cast<unsigned char>(bytes[1]) == 0xD8;
    const int channels = is_jpeg ? 3 : 4;
    int got_channels = 0;
    // The last argument makes stb convert to `channels`, whatever the file holds. `got_channels`
    // receives the file's own count, so the buffer size must be computed from `channels` instead.
    stbi_uc* pixels =
        stbi_load_from_memory(stb_bytes(bytes), length, &width, &height, &got_channels, channels);
    if (!pixels) return fail(stbi_failure_reason() ? stbi_failure_reason() : "corrupt image");
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.channels = channels;
    image.pixels = PixelBuffer::adopt(pixels, static_cast<std::size_t>(width) * height * channels,
                                      &release_stb);
    return image;
}

// Write callback for stb: `context` is the output string, and each call adds its piece at the end,
// so the file may arrive in any number of parts.
void append_to_string(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

// The width bound keeps the row stride within an int: at most 536870911 * 4 = 2147483644. The
// height only has to survive its own cast to int.
bool encodable(const Image& image) {
    return image.width > 0 && image.height > 0 && image.width <= INT32_MAX / 4 &&
           image.height <= INT32_MAX && image.pixels.data() != nullptr;
}

}  // namespace

Result<ImageSize> read_image_size(std::string_view bytes) {
    if (is_webp(bytes)) {
        int width = 0, height = 0;
        if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width,
                         &height))
            return fail("not a WebP image");
        return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    if (!fits_int(bytes)) return fail("image file too large");
    int width = 0, height = 0, channels = 0;
    // stb's own header checks refuse, among others, images of more than 2^30 bytes.
    if (!stbi_info_from_memory(stb_bytes(bytes), static_cast<int>(bytes.size()), &width, &height,
                               &channels))
        return fail(stbi_failure_reason() ? stbi_failure_reason() : "unknown image format");
    return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// Counts four bytes per pixel even for images that decode to RGB. 16384 x 8192 is exactly 512 MiB
// and passes; one more row fails. The cast widens before multiplying, as 65536 x 65536 would wrap
// to 0 in 32 bits.
bool fits_allocation_limit(ImageSize size) {
    return static_cast<std::uint64_t>(size.width) * size.height * 4 <= kImageAllocationLimit;
}

// The size checks must stay ahead of the decoders, which allocate the pixels without testing the
// limit themselves.
Result<Image> decode_image(std::string_view bytes) {
    auto size = read_image_size(bytes);
    if (!size) return fail(std::move(size.error()));
    if (size->width == 0 || size->height == 0) return fail("empty image");
    if (!fits_allocation_limit(*size)) return fail("image too large to decode");
    return is_webp(bytes) ? decode_webp(bytes) : decode_with_stb(bytes);
}

// One value per thread, so encodings running at the same time do not limit each other. UINT64_MAX
// means no limit.
thread_local std::uint64_t png_compressed_limit = UINT64_MAX;

Result<std::string> encode_png(const Image& image, std::uint64_t max_size) {
    if (!encodable(image)) return fail("nothing to encode");
    std::string out;
    const int stride = static_cast<int>(image.width) * image.channels;
    // The compressed data is most of the file: once it alone passes the limit, stop.
    png_compressed_limit = max_size;
    const int written = stbi_write_png_to_func(
        &append_to_string, &out, static_cast<int>(image.width), static_cast<int>(image.height),
        image.channels, image.pixels.data(), stride);
    // Lifted again so that a later PNG written on this thread does not inherit this call's limit.
    png_compressed_limit = UINT64_MAX;
    // The finished file is measured too, because signature, chunk headers and checksums come on
    // top of the compressed data. A file of exactly `max_size` bytes is accepted.
    if (!written || out.size() > max_size)
        return fail("PNG encoding failed or passed the size limit");
    return out;
}

// Unlike the PNG path this has no size limit, so a caller with a maximum has to check the result's
// length. On failure the partial output is dropped with `out`.
Result<std::string> encode_jpeg(const Image& image, int quality) {
    if (!encodable(image)) return fail("nothing to encode");
    std::string out;
    if (!stbi_write_jpg_to_func(&append_to_string, &out, static_cast<int>(image.width),
                                static_cast<int>(image.height), image.channels, image.pixels.data(),
                                quality))
        return fail("JPEG encoding failed");
    return out;
}

}  // namespace moxel
