/*
 * Tests the path of an image through the platform code: base64 text, reading the size from a
 * header, decoding, encoding and resizing. Images are mostly made by fixtures, encoded where
 * needed, and decoded again; pixel_at then turns a pixel into one number, so that images with and
 * without alpha can be compared. Malformed and oversized input must come back as an error.
 */
#include "platform/src/image.h"

#include <gtest/gtest.h>

#include "platform/src/base64.h"
#include "platform/testing/image_fixtures.h"

namespace moxel {
namespace {

using testing::gradient_image;
using testing::solid_image;

// Packs a pixel as 0xRRGGBBAA and fills channels the image lacks with 255: the three bytes C8 1E
// 0A give 0xC81E0AFF. `x` and `y` must lie inside the image, as nothing checks them.
std::uint32_t pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p =
        image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * image.channels;
    std::uint32_t rgba = 0;
    for (int c = 0; c < 4; ++c) rgba = (rgba << 8) | (c < image.channels ? p[c] : 255);
    return rgba;
}

TEST(Base64, EncodesWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(base64_encode(input), expected);
        // The size is predicted from the input length alone, four characters for every three bytes
        // begun: 4 bytes make two groups, 8 characters.
        EXPECT_EQ(base64_encoded_size(input.size()), expected.size());
        EXPECT_EQ(base64_decode(expected), input);
    }
    // Anything but the padded standard alphabet is refused.
    for (std::string_view text : {"Zg=", "Zg==Zg==", "Z===", "Zm9v\n", "Zm-v", "=Zm9"})
        EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Image, PngJpegGifAndWebpDecode) {
    const Image source = solid_image(3, 2, 4, 0x10E0307Fu);
    auto png = encode_png(source);
    ASSERT_TRUE(png);
    auto decoded = decode_image(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    // Equality in all four channels shows that PNG is lossless here and that the half-transparent
    // alpha, 7F, does not alter the colours.
    EXPECT_EQ(pixel_at(*decoded, 2, 1), 0x10E0307Fu);

    // JPEG is lossy and has no alpha, so the size and the channel count are checked, not exact
    // pixels.
    auto jpeg = encode_jpeg(solid_image(16, 8, 3, 0x808080FFu), 90);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(read_image_size(*jpeg), (ImageSize{16, 8}));
    decoded = decode_image(*jpeg);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->channels, 3);

    decoded = decode_image(testing::red_pixel_gif());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(pixel_at(*decoded, 0, 0), 0xFF0000FFu);

    // An animation gives its first frame.
    const std::string webp = testing::two_frame_webp(4, 3);
    EXPECT_EQ(read_image_size(webp), (ImageSize{4, 3}));
    decoded = decode_image(webp);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 4u);
    EXPECT_EQ(pixel_at(*decoded, 3, 2), 0xFF0000FFu);
}

TEST(Image, PngEncodingStopsAtItsSizeLimit) {
    // Noise hardly compresses: of 256 * 256 * 3 = 196608 raw bytes over 150000 remain, so a limit
    // of 100000 is sure to be hit. The limit is inclusive, as the exact size still passes.
    const Image noise = testing::noise_image(256, 256, 3);
    const auto whole = encode_png(noise);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->size(), 150000u);
    EXPECT_FALSE(encode_png(noise, 100000));
    EXPECT_TRUE(encode_png(noise, whole->size()));
    EXPECT_TRUE(decode_image(*whole));
}

TEST(Image, CorruptDataAndUnknownFormatsFail) {
    std::string png = *encode_png(gradient_image(64, 64));
    const std::size_t data = png.find("IDAT") + 4;
    // Overwrites up to 40 bytes of compressed data, starting behind the chunk's name. The last 16
    // bytes, the 12-byte IEND chunk and the checksum before it, stay intact, so the file still
    // ends like a PNG.
    for (std::size_t i = data; i < data + 40 && i < png.size() - 16; ++i)
        png[i] = static_cast<char>(0xA5);
    EXPECT_FALSE(decode_image(png));
    EXPECT_FALSE(decode_image("plain text, no image"));
    EXPECT_FALSE(decode_image(""));
}

// A few bytes that claim a huge image are refused from the header alone, before any pixel buffer
// exists.
TEST(Image, DimensionBombIsRefusedFromTheHeader) {
    // The header claims 15000 * 15000 pixels, 900 MB at four bytes each, in a file with one byte
    // of image data.
    const std::string bomb = testing::png_signature_and_header(15000, 15000) +
                             testing::png_chunk("IDAT", "x") + testing::png_chunk("IEND", "");
    const auto size = read_image_size(bomb);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (ImageSize{15000, 15000}));
    EXPECT_FALSE(fits_allocation_limit(*size));
    // The edge of the limit: at four bytes a pixel 11585 squared takes 536,848,900 bytes, just
    // under 512 MiB (536,870,912), and 11586 squared takes 536,941,584, just over.
    EXPECT_TRUE(fits_allocation_limit({11585, 11585}));
    EXPECT_FALSE(fits_allocation_limit({11586, 11586}));
    const auto decoded = decode_image(bomb);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "image too large to decode");
}

TEST(ResizeLanczos3, SizesAndFlatColours) {
    const Image red = solid_image(300, 100, 3, 0xC81E0AFFu);
    const Image shrunk = resize_lanczos3(red, 200, 67);
    EXPECT_EQ(shrunk.width, 200u);
    EXPECT_EQ(shrunk.height, 67u);
    EXPECT_EQ(shrunk.channels, 4);
    // The weights of every output pixel sum to one: a flat image stays flat, edges included.
    for (auto [x, y] : {std::pair{0u, 0u}, {199u, 66u}, {100u, 33u}})
        EXPECT_EQ(pixel_at(shrunk, x, y), 0xC81E0AFFu);

    // Enlarging 2x2 to 7x5 makes the filter reach past the border; the last corner must keep its
    // colour and its alpha, 44.
    const Image grown = resize_lanczos3(solid_image(2, 2, 4, 0x11223344u), 7, 5);
    EXPECT_EQ(pixel_at(grown, 6, 4), 0x11223344u);

    // At its own size the pixels are copied, alpha added.
    const Image source = gradient_image(5, 4);
    const Image same = resize_lanczos3(source, 5, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(pixel_at(same, x, y), pixel_at(source, x, y));
}

}  // namespace
}  // namespace moxel
