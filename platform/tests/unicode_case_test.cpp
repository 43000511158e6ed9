#include "platform/src/unicode_case.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

TEST(UnicodeCase, LowerCasesFully) {
    const std::pair<std::string, std::string> cases[] = {
        {"RM -RF $HOME", "rm -rf $home"},
        {"\xC3\x84pfel \xC3\x9C"
         "BER",
         "\xC3\xA4pfel \xC3\xBC"
         "ber"},                                  // Äpfel ÜBER
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İstanbul
        {"\xE2\x84\xAA", "k"},                    // Kelvin sign
        // ΟΔΟΣ ΣΑ: a final sigma at the end of a word only.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},
        {"a\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(to_lower_full(input), expected) << input;
}

}  // namespace
}  // namespace moxel
