/*
 * Builds raw pixel images and encoded image bytes in memory. The pixel makers start from `blank`,
 * which sets the dimensions and allocates the buffer, and then fill it from the first byte to the
 * last. PNG pieces are joined from big-endian integers and a checksum. The animated WebP is a
 * hand-made RIFF container with little-endian fields, around frames that libwebp encodes from
 * `solid_image`.
 */
#include "platform/testing/image_fixtures.h"

#include <webp/encode.h>

#include <array>
#include <cstring>
#include <random>

namespace moxel::testing {

namespace {

// Most significant byte first, as PNG stores integers: 0x01020304 becomes 01 02 03 04.
void put_u32_be(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Appends the low `bytes` bytes of the value, least significant first: 300 in 3 bytes becomes 2C
// 01 00. Higher bits are dropped, so the value has to fit the field.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t crc32(std::string_view bytes) {
    // Each entry is the effect of eight single-bit steps on one byte value, worked out on the
    // first call and kept for later ones.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; from zero they would leave the
    // register unchanged.
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

Image blank(std::uint32_t width, std::uint32_t height, int channels) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    // The cast comes first so that the whole product is computed in size_t; 65536 x 65536 would
    // wrap to 0 in 32 bits.
    image.pixels = PixelBuffer::allocate(static_cast<std::size_t>(width) * height * channels);
    return image;
}

std::string riff_chunk(std::string_view type, std::string_view payload) {
    std::string out(type);
    put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
    out.append(payload);
    // RIFF chunks start at even offsets, but the size field leaves the padding out: a 5-byte
    // payload takes 8 + 5 + 1 = 14 bytes and records 5.
    if (payload.size() % 2) out.push_back('\0');
    return out;
}

// The VP8L chunk of a lossless WebP of one colour.
std::string lossless_frame(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
    const Image image = solid_image(width, height, 4, rgba);
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(width * 4), &encoded);
    std::string webp(reinterpret_cast<const char*>(encoded), size);
    // The encoder allocated this buffer, so it goes back through libwebp's own function, after the
    // bytes were copied.
    WebPFree(encoded);
    return webp.substr(12);  // after "RIFF", the size and "WEBP"
}

}  // namespace

Image solid_image(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t rgba) {
    Image image = blank(width, height, channels);
    // Red is in the top byte: 0xFF0000FF gives FF 00 00 FF. With 3 channels the copy below stops
    // before alpha; `channels` must not exceed the 4 bytes held here.
    const std::uint8_t colour[4] = {
        static_cast<std::uint8_t>(rgba >> 24), static_cast<std::uint8_t>(rgba >> 16),
        static_cast<std::uint8_t>(rgba >> 8), static_cast<std::uint8_t>(rgba)};
    std::uint8_t* out = image.pixels.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i, out += channels)
        std::memcpy(out, colour, static_cast<std::size_t>(channels));
    return image;
}

Image gradient_image(std::uint32_t width, std::uint32_t height) {
    Image image = blank(width, height, 3);
    std::uint8_t* out = image.pixels.data();
    // Red grows with x and green with y, from 0 to 255 at the far edge: a width of 3 gives red 0,
    // 127, 255. The max() keeps an image one pixel wide or high from dividing by zero.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            *out++ = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(1, width - 1));
            *out++ = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(1, height - 1));
            *out++ = 128;
        }
    return image;
}

Image noise_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Image image = blank(width, height, 3);
    // The standard fixes this generator's sequence, so the same size and seed give the same pixels
    // on every platform.
    std::mt19937 random(seed);
    std::uint8_t* out = image.pixels.data();
    // One 32-bit draw fills four bytes. The inner bound cuts the last draw short: a 5x1 image has
    // 15 bytes, so its fourth draw supplies only 3.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const std::uint32_t bits = random();
        for (std::size_t k = 0; k < 4 && i + k < image.pixels.size(); ++k)
            out[i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
    }
    return image;
}

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    // The length counts the data alone, while the CRC covers type and data. A chunk without data
    // is therefore 12 bytes long.
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    out.append(body);
    put_u32_be(out, crc32(body));
    return out;
}

std::string png_signature_and_header(std::uint32_t width, std::uint32_t height) {
    std::string header;
    put_u32_be(header, width);
    put_u32_be(header, height);
    // Bit depth 8 and colour type 6 (RGBA), then the default compression and filter methods and no
    // interlacing.
    header.append({8, 6, 0, 0, 0});
    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", header);
}

std::string insert_before_png_end(std::string png, std::string_view chunk) {
    // Counts back from the end, so `png` must be a complete file with nothing after its IEND
    // chunk.
    const std::size_t end = png.size() - 12;  // IEND: length, type, CRC, no data
    png.insert(end, chunk);
    return png;
}

std::string red_pixel_gif() {
    static const unsigned char kBytes[] = {'G', 'I',  'F', '8', '9', 'a', 1, 0,    1, 0, 0x80, 0,
                                           0,   0xFF, 0,   0,   0,   0,   0, ',',  0, 0, 0,    0,
                                           1,   0,    1,   0,   0,   2,   2, 0x44, 1, 0, ';'};
    // The explicit size keeps the zero bytes, at which a plain C string would end.
    return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

std::string two_frame_webp(std::uint32_t width, std::uint32_t height) {
    std::string vp8x;
    vp8x.push_back(0x02 | 0x10);  // animation, alpha
    vp8x.append(3, '\0');
    // WebP stores canvas and frame sizes less one, in 24 bits: a width of 16 is written as 15.
    // Both sizes must be at least 1.
    put_le(vp8x, width - 1, 3);
    put_le(vp8x, height - 1, 3);
    std::string anim;
    put_le(anim, 0, 4);  // background colour
    put_le(anim, 0, 2);  // loop forever
    std::string body = "WEBP" + riff_chunk("VP8X", vp8x) + riff_chunk("ANIM", anim);
    for (std::uint32_t colour : {0xFF0000FFu, 0x0000FFFFu}) {
        std::string frame;
        put_le(frame, 0, 3);  // x / 2
        put_le(frame, 0, 3);  // y / 2
        put_le(frame, width - 1, 3);
        put_le(frame, height - 1, 3);
        put_le(frame, 100, 3);  // duration in ms
        frame.push_back(0);     // blend, no dispose
        frame.append(lossless_frame(width, height, colour));
        body.append(riff_chunk("ANMF", frame));
    }
    std::string out = "RIFF";
    // The outer size counts "WEBP" and all chunks, but not "RIFF" or the size field itself.
    put_le(out, static_cast<std::uint32_t>(body.size()), 4);
    return out + body;
}

}  // namespace moxel::testing
