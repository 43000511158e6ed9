/*
 * Checks how image bytes become a tool result: first the type is recognised from the leading
 * bytes, then read_image decides whether to send the image as it is, scale it, encode it again or
 * leave it out. A result starts with a text block that records what was done, and an image block
 * follows only when there is an image to send. The model handle decides whether that second block
 * may go out; a null handle lets it through. The last case follows the same path from files on
 * disk through ReadTool.
 */
#include "tools/src/read_image.h"

#include <gtest/gtest.h>

#include "platform/src/image.h"
#include "platform/testing/image_fixtures.h"
#include "platform/testing/temp_dir.h"
#include "tools/src/read.h"
#include "tools/tests/tool_test_support.h"

namespace moxel {
namespace {

using namespace std::string_literals;

TEST(SniffImageType, Signatures) {
    const std::string png = testing::png_signature_and_header(2, 2);
    // An acTL chunk ahead of the first IDAT marks a PNG as animated. The still image below carries
    // the same chunk after IDAT, where it has no such meaning, so the order of the chunks decides
    // the type.
    const std::string animated =
        png + testing::png_chunk("acTL", std::string(8, '\0')) + testing::png_chunk("IDAT", "x");
    const std::string still = png + testing::png_chunk("tEXt", "a") +
                              testing::png_chunk("IDAT", "x") +
                              testing::png_chunk("acTL", std::string(8, '\0'));
    std::string bad_header = png;
    // The signature fills bytes 0 to 7 and the big-endian IHDR length bytes 8 to 11, so index 11
    // is the lowest byte of that length.
    bad_header[11] = 12;  // IHDR length must be 13
    // The s suffix keeps the zero bytes inside the RIFF heads; a plain literal turned into a
    // string would end at the first one. The 15-byte PNG is one byte short of signature, length
    // and chunk type (8 + 4 + 4). A JPEG head may end after three bytes, but a fourth byte of 0xF7
    // rules it out.
    const std::pair<std::string, std::optional<std::string_view>> cases[] = {
        {"\xFF\xD8\xFF"s, "image/jpeg"},
        {"\xFF\xD8\xFF\xE0rest"s, "image/jpeg"},
        {"\xFF\xD8\xFF\xF7rest"s, std::nullopt},
        {png, "image/png"},
        {still, "image/png"},
        {animated, std::nullopt},
        {png.substr(0, 15), std::nullopt},
        {bad_header, std::nullopt},
        {"GIF"s, "image/gif"},
        {"GIF89a..."s, "image/gif"},
        {"RIFF\x10\0\0\0WEBPVP8L"s, "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
        {"plain text"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (const auto& [head, expected] : cases) EXPECT_EQ(sniff_image_type(head), expected) << head;
}

std::string text_of(const ToolResult& result) { return result.content.at(0).as_text()->text.str(); }

// Gives null unless there are exactly two blocks, so callers assert on the pointer before they use
// it. The pointer refers into the result, which must outlive it.
const ImageContent* image_of(const ToolResult& result) {
    return result.content.size() == 2 ? result.content[1].as_image() : nullptr;
}

// Returns a shared handle rather than a plain model, so a test can replace the model behind it
// between two calls.
ModelHandle model_with(std::vector<std::string> input) {
    Model model;
    model.id = "m";
    model.input = std::move(input);
    return std::make_shared<SharedModel>(std::move(model));
}

// The longer side is brought down to 2000 and the other follows in proportion: 1000 * 2000 / 3000
// = 666.7, rounded to 667. The factor in the text is 3000 / 2000 = 1.50, which takes a displayed
// coordinate back to the original.
TEST(ReadImage, WideAndTallImagesAreScaledToFit) {
    const std::string wide = *encode_png(testing::gradient_image(3000, 1000));
    ToolResult result = read_image(wide, "image/png", nullptr);
    EXPECT_EQ(text_of(result),
              "Read image file [image/png]\n[Image: original 3000x1000, displayed at 2000x667. "
              "Multiply coordinates "
              "by 1.50 to map to original image.]");
    const ImageContent* image = image_of(result);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mime_type, "image/png");

    const std::string tall = *encode_png(testing::gradient_image(1000, 3000));
    result = read_image(tall, "image/png", nullptr);
    EXPECT_EQ(text_of(result),
              "Read image file [image/png]\n[Image: original 1000x3000, displayed at 667x2000. "
              "Multiply coordinates "
              "by 1.50 to map to original image.]");
}

TEST(ReadImage, SmallImagesAreSentAsTheyAre) {
    const std::string gif = testing::red_pixel_gif();
    const ToolResult result = read_image(gif, "image/gif", model_with({"text", "image"}));
    EXPECT_EQ(text_of(result), "Read image file [image/gif]");
    const ImageContent* image = image_of(result);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mime_type, "image/gif");
    // This is the base64 form of the GIF file itself: nothing was encoded again, which is also why
    // the text has no line about dimensions.
    EXPECT_EQ(image->data, "R0lGODlhAQABAIAAAP8AAAAAACwAAAAAAQABAAACAkQBADs=");
}

TEST(ReadImage, APixelInMegabytesOfMetadataIsReencoded) {
    // One pixel is well within the dimensions, so only the 5 MiB text chunk makes the file too
    // large. Encoding the decoded pixel again drops the chunk, and the dimension line appears
    // although the factor is 1.00.
    const std::string png = testing::insert_before_png_end(
        *encode_png(testing::solid_image(1, 1, 4, 0x336699FFu)),
        testing::png_chunk("tEXt", "Comment\0"s + std::string(5 * 1024 * 1024, 'm')));
    const ToolResult result = read_image(png, "image/png", nullptr);
    EXPECT_EQ(text_of(result),
              "Read image file [image/png]\n[Image: original 1x1, displayed at 1x1. Multiply "
              "coordinates by 1.00 to "
              "map to original image.]");
    ASSERT_NE(image_of(result), nullptr);
    EXPECT_LT(image_of(result)->data.size(), 1000u);
}

TEST(ReadImage, APhotographTooLargeInBytesBecomesAJpegOfItsOwnSize) {
    const std::string noisy = *encode_png(testing::noise_image(1800, 1200, 5));
    // Noise hardly compresses as PNG. This guards the fixture: were the file small enough to send
    // unchanged, the checks below would not reach the JPEG path.
    ASSERT_GT(noisy.size(), 4u * 1024 * 1024);
    const ToolResult result = read_image(noisy, "image/png", nullptr);
    EXPECT_EQ(text_of(result),
              "Read image file [image/jpeg]\n[Image: original 1800x1200, displayed at 1800x1200. "
              "Multiply coordinates "
              "by 1.00 to map to original image.]");
    ASSERT_NE(image_of(result), nullptr);
    EXPECT_EQ(image_of(result)->mime_type, "image/jpeg");
    // The budget applies to the base64 text, which is a third longer than the image bytes.
    EXPECT_LT(image_of(result)->data.size(), kInlineImageBudget);
}

TEST(ReadImage, UndecodableImagesGetTheFailureText) {
    // Signature and header are well formed, so the type is known, but the IDAT data is not a valid
    // compressed stream. The second file also claims 15000 x 15000, or 225 million pixels.
    std::string corrupt = testing::png_signature_and_header(64, 64) +
                          testing::png_chunk("IDAT", "garbage bytes") +
                          testing::png_chunk("IEND", "");
    const std::string bomb = testing::png_signature_and_header(15000, 15000) +
                             testing::png_chunk("IDAT", "x") + testing::png_chunk("IEND", "");
    for (const std::string& bytes : {corrupt, bomb}) {
        const ToolResult result = read_image(bytes, "image/png", nullptr);
        ASSERT_EQ(result.content.size(), 1u);
        EXPECT_EQ(text_of(result),
                  "Read image file [image/png]\n[Image omitted: could not be resized below the "
                  "inline image size "
                  "limit.]");
    }
    // The two notes are independent: the failure comes first, then the one about the model.
    const ToolResult noted = read_image(corrupt, "image/png", model_with({"text"}));
    EXPECT_EQ(text_of(noted),
              "Read image file [image/png]\n[Image omitted: could not be resized below the inline "
              "image size "
              "limit.]\n[Current model does not support images. The image will be omitted from "
              "this request.]");
}

TEST(ReadImage, AModelWithoutImageInputGetsTheNoteAlone) {
    // The image is still scaled for the text, 100 / 1.2 = 83.3 giving 83, although the block
    // itself is then dropped.
    const std::string wide = *encode_png(testing::gradient_image(2400, 100));
    const ModelHandle text_only = model_with({"text"});
    ToolResult result = read_image(wide, "image/png", text_only);
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(text_of(result),
              "Read image file [image/png]\n[Image: original 2400x100, displayed at 2000x83. "
              "Multiply coordinates by "
              "1.20 to map to original image.]\n[Current model does not support images. The image "
              "will be omitted "
              "from this request.]");
    // The handle is looked at on every call: another model behind it changes the answer.
    text_only->set(model_with({"text", "image"})->get());
    result = read_image(wide, "image/png", text_only);
    EXPECT_EQ(result.content.size(), 2u);
}

TEST(ReadTool, ReadsImagesAndAnimatedWebp) {
    testing::TempDir dir;
    dir.write("anim.webp", testing::two_frame_webp(8, 8));
    dir.write("dot.gif", testing::red_pixel_gif());
    ReadTool tool(dir.path());
    auto result = testing::run_tool(tool, {{"path", "anim.webp"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(testing::result_text(result), "Read image file [image/webp]");
    ASSERT_EQ(result->content.size(), 2u);
    EXPECT_EQ(result->content[1].as_image()->mime_type, "image/webp");
    EXPECT_FALSE(result->details);

    // A file larger than any image that may be decoded is not read at all (a sparse file here).
    const auto huge = dir.write("huge.gif", testing::red_pixel_gif());
    // Growing the file keeps its first bytes, so it is still recognised as a GIF and the reply can
    // name the type.
    std::filesystem::resize_file(huge, kImageAllocationLimit + 1);
    result = testing::run_tool(tool, {{"path", "huge.gif"}});
    EXPECT_EQ(testing::result_text(result),
              "Read image file [image/gif]\n[Image omitted: could not be resized below the inline "
              "image size limit.]");

    // The tool passes its model handle on to the image path; the tool above was built without one
    // and sent its image.
    ReadTool text_only(dir.path(), model_with({"text"}));
    result = testing::run_tool(text_only, {{"path", "dot.gif"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->content.size(), 1u);
}

}  // namespace
}  // namespace moxel
