#include "platform/src/utf8.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

TEST(Utf8, LossyDecodingReplacesEachInvalidSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                      // truncated sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(decode_utf8_lossy(in), out);
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

TEST(Utf8, CompletePrefixStopsBeforeACutCharacter) {
    EXPECT_EQ(utf8_complete_prefix("ab"), 2u);
    EXPECT_EQ(utf8_complete_prefix("a\xE2\x82"), 1u);
    EXPECT_EQ(utf8_complete_prefix("a\xE2\x82\xAC"), 4u);
    EXPECT_EQ(utf8_complete_prefix("\xF0\x9F\x98"), 0u);
}

}  // namespace
}  // namespace moxel

#include "platform/src/unicode_case.h"

namespace moxel {
namespace {

TEST(UnicodeCase, FullLowerCasing) {
    EXPECT_EQ(to_lower_full("Claude OPUS"), "claude opus");
    EXPECT_EQ(to_lower_full("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");            // ÉTÉ
    EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");                              // İ -> i + dot above
    EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");              // ΟΣ -> ος (final sigma)
}

}  // namespace
}  // namespace moxel
