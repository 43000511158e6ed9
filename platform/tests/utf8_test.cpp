/*
 * Checks the UTF-8 helpers on whole, cut and malformed text, and then full lower-casing. The
 * decoders differ in how they treat bad input: decode_utf8_lossy puts U+FFFD in its place, while
 * decode_utf8_at returns nothing and leaves the choice to the caller. Positions and lengths are in
 * bytes, apart from the character counts and indexes that utf8_length and utf8_offset_of_character
 * deal in.
 */
#include "platform/src/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace moxel {
namespace {

TEST(Utf8, LossyDecodingReplacesEachInvalidSubpart) {
    // A cut sequence that began well counts as one fault: E2 82 gives one replacement. ED cannot
    // be followed by A0, so in ED A0 80 each byte is a fault of its own and gives three.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(decode_utf8_lossy(in), out);
        // Text is valid exactly when lossy decoding leaves it unchanged, so the one table serves
        // both functions.
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

// Useful for text that arrives in pieces: the bytes after the prefix can wait for the rest of
// their character. For a E2 82 the prefix is 1, and with AC added it is 4.
TEST(Utf8, CompletePrefixStopsBeforeACutCharacter) {
    EXPECT_EQ(utf8_complete_prefix("ab"), 2u);
    EXPECT_EQ(utf8_complete_prefix("a\xE2\x82"), 1u);
    EXPECT_EQ(utf8_complete_prefix("a\xE2\x82\xAC"), 4u);
    EXPECT_EQ(utf8_complete_prefix("\xF0\x9F\x98"), 0u);
}

TEST(Utf8, DecodesOneWellFormedCharacterOrNothing) {
    struct Case {
        std::string text;
        // A byte offset: é in the second row starts at 1, after x.
        std::size_t pos;
        std::optional<char32_t> code_point;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", 0, U'a', 1},
        {"x\xC3\xA9", 1, U'\u00E9', 2},
        {"\xE2\x82\xAC", 0, U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
        {"\xE2\x82", 0, std::nullopt, 0},          // cut by the end
        {"\xC0\xAF", 0, std::nullopt, 0},          // overlong
        {"\xED\xA0\x80", 0, std::nullopt, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, std::nullopt, 0},  // beyond U+10FFFF
        {"\x80", 0, std::nullopt, 0},              // a continuation byte alone
        {"a", 1, std::nullopt, 0},                 // past the end
    };
    for (const auto& c : cases) {
        const auto decoded = decode_utf8_at(c.text, c.pos);
        ASSERT_EQ(decoded.has_value(), c.code_point.has_value()) << c.text;
        // The rows without a code point end here, so their length of 0 is not compared.
        if (!decoded) continue;
        EXPECT_EQ(decoded->code_point, *c.code_point) << c.text;
        EXPECT_EQ(decoded->length, c.length) << c.text;
    }
}

TEST(Utf8, CountsAndOffsetsOfCharacters) {
    // The characters start at bytes 0, 1, 3 and 6, and the size is 7. Character 2, the euro sign,
    // is therefore at offset 3, and an index of 4 or more gives 7, the end.
    const std::string text = "a\xC3\xA9\xE2\x82\xACz";  // a, é, €, z
    EXPECT_EQ(utf8_length(text), 4u);
    EXPECT_EQ(utf8_length(""), 0u);
    EXPECT_EQ(utf8_offset_of_character(text, 0), 0u);
    EXPECT_EQ(utf8_offset_of_character(text, 2), 3u);
    EXPECT_EQ(utf8_offset_of_character(text, 3), 6u);
    EXPECT_EQ(utf8_offset_of_character(text, 4), text.size());
    EXPECT_EQ(utf8_offset_of_character(text, 99), text.size());
    EXPECT_EQ(utf8_character_bytes_at(text, 1), 2u);
    EXPECT_EQ(utf8_character_bytes_at(text, 3), 3u);
    EXPECT_EQ(utf8_character_bytes_at("\x80\x80", 0), 2u);  // a stray run still moves on
    EXPECT_TRUE(is_utf8_continuation('\x80'));
    EXPECT_FALSE(is_utf8_continuation('\xC3'));
}

}  // namespace
}  // namespace moxel

#include "platform/src/unicode_case.h"

namespace moxel {
namespace {

// The result can be longer than the input: İ takes two bytes and its lower case three. It also
// depends on position, since a sigma that ends a word gets its own form.
TEST(UnicodeCase, FullLowerCasing) {
    EXPECT_EQ(to_lower_full("Claude OPUS"), "claude opus");
    EXPECT_EQ(to_lower_full("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");                   // İ -> i + dot above
    EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // ΟΣ -> ος (final sigma)
}

}  // namespace
}  // namespace moxel
