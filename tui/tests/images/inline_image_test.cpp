/*
 * Checks the exact escape strings that encode_inline_image() builds from an image, a protocol and
 * options. The image bytes go out as base64 after the control data; iTerm2 gets one escape, while
 * Kitty gets several when the payload exceeds 4096 characters.
 */
#include "tui/src/images/inline_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moxel {
namespace {

// Width and height stay 0 because the PNG escapes carry no pixel size; the raw RGB and RGBA
// formats send theirs as s and v.
InlineImage png(std::string data) {
    return InlineImage{std::move(data), 0, 0, InlineImageFormat::Png};
}

// Rows, id and cursor movement are set but must leave no trace here. The size argument counts the
// raw bytes, 3 for "foo", not the 4 base64 characters "Zm9v".
TEST(EncodeInlineImage, ITerm2ArgumentsDependOnlyOnColumns) {
    KittyOptions options;
    options.rows = 9;
    options.id = 4;
    options.move_cursor = true;
    EXPECT_EQ(encode_inline_image(png("foo"), ImageProtocol::ITerm2, options),
              "\x1b]1337;File=inline=1;size=3:Zm9v\x07");
    options.cols = 40;
    EXPECT_EQ(encode_inline_image(png("foo"), ImageProtocol::ITerm2, options),
              "\x1b]1337;File=inline=1;width=40;height=auto;preserveAspectRatio=1;size=3:Zm9v\x07");
}

// The options are columns, rows, id and cursor movement, in that order. Unset ones are left out,
// and C=1 appears only when the cursor must not move, which is the default.
TEST(EncodeInlineImage, KittyControlData) {
    struct Case {
        InlineImage image;
        KittyOptions options;
        std::string control;
    };
    const std::vector<Case> cases = {
        {png("foo"), {std::nullopt, std::nullopt, std::nullopt, true}, "a=T,f=100,q=2"},
        {png("foo"), {}, "a=T,f=100,q=2,C=1"},
        {png("foo"), {40, 12, 7, false}, "a=T,f=100,q=2,C=1,c=40,r=12,i=7"},
        {png("foo"), {std::nullopt, 3, std::nullopt, true}, "a=T,f=100,q=2,r=3"},
        {{"foo", 1, 1, InlineImageFormat::Rgb24}, {}, "a=T,f=24,q=2,s=1,v=1,C=1"},
        {{"foo", 640, 480, InlineImageFormat::Rgba32},
         {8, std::nullopt, std::nullopt, true},
         "a=T,f=32,q=2,s=640,v=480,c=8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_inline_image(c.image, ImageProtocol::Kitty, c.options),
                  "\x1b_G" + c.control + ";Zm9v\x1b\\");
    }
    // Without a protocol to speak, the escape is still Kitty's.
    EXPECT_EQ(encode_inline_image(png("foo"), ImageProtocol::None, {}),
              "\x1b_Ga=T,f=100,q=2,C=1;Zm9v\x1b\\");
}

TEST(EncodeInlineImage, KittySplitsPayloadsLongerThan4096Characters) {
    const KittyOptions options{std::nullopt, std::nullopt, std::nullopt, true};
    const std::string control = "a=T,f=100,q=2";

    // 3000 bytes are 4000 characters: one escape.
    const std::string small(3000, 'x');
    EXPECT_EQ(encode_inline_image(png(small), ImageProtocol::Kitty, options),
              "\x1b_G" + control + ";" + base64_encode(small) + "\x1b\\");

    // 3073 bytes are 4100 characters: the first chunk with the control data, then the last 4.
    const std::string over(3073, 'x');
    // 3073 bytes are 1024 groups of three and one byte over, which base64 pads to four characters:
    // 4096 + 4.
    const std::string payload = base64_encode(over);
    ASSERT_EQ(payload.size(), 4100u);
    EXPECT_EQ(encode_inline_image(png(over), ImageProtocol::Kitty, options),
              "\x1b_G" + control + ",m=1;" + payload.substr(0, 4096) + "\x1b\\" + "\x1b_Gm=0;" +
                  payload.substr(4096) + "\x1b\\");

    // Middle chunks carry only "m=1"; an exact multiple of 4096 leaves no empty last chunk.
    const std::string three(3 * 3072, 'y');
    // Each 3072 bytes become exactly 4096 characters, so the 12288 characters make three full
    // chunks. The last must carry m=0, or the terminal would wait for more data.
    const std::string long_payload = base64_encode(three);
    ASSERT_EQ(long_payload.size(), 3 * 4096u);
    EXPECT_EQ(encode_inline_image(png(three), ImageProtocol::Kitty, options),
              "\x1b_G" + control + ",m=1;" + long_payload.substr(0, 4096) + "\x1b\\" +
                  "\x1b_Gm=1;" + long_payload.substr(4096, 4096) + "\x1b\\" + "\x1b_Gm=0;" +
                  long_payload.substr(8192) + "\x1b\\");
}

}  // namespace
}  // namespace moxel
