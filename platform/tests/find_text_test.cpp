#include "platform/src/find_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace moxel {
namespace {

// Against std::string_view::find on random texts of a small alphabet (many near misses), with
// needles of one byte up to longer than a block, matches at the start, at the end, across the
// 16-byte blocks and in the scalar tail.
TEST(FindTextTest, AgreesWithStringFind) {
    std::mt19937 random(11);
    for (std::size_t length : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1000u}) {
        for (int round = 0; round < 40; ++round) {
            std::string text(length, 'a');
            for (char& c : text) c = static_cast<char>('a' + random() % 3);
            for (std::size_t needle_length : {1u, 2u, 3u, 5u, 16u, 20u}) {
                std::string needle(needle_length, 'a');
                for (char& c : needle) c = static_cast<char>('a' + random() % 3);
                EXPECT_EQ(find_text(text, needle), std::string_view(text).find(needle))
                    << "text " << text << " needle " << needle;
                if (needle_length <= length) {  // a needle taken from the text itself
                    std::string_view inside = std::string_view(text).substr(
                        random() % (length - needle_length + 1), needle_length);
                    EXPECT_EQ(find_text(text, inside), std::string_view(text).find(inside));
                }
            }
        }
    }
    EXPECT_EQ(find_text("abc", ""), 0u);
    EXPECT_EQ(find_text(std::string(40, 'x') + "\xff\x80y", "\xff\x80y"), 40u);
    EXPECT_EQ(find_text("ab", "abc"), std::string_view::npos);
}

}  // namespace
}  // namespace moxel
