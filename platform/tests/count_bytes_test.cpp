#include "platform/src/count_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace moxel {
namespace {

// Lengths around the 16-byte blocks and past 255 blocks, where a lane would overflow if it were
// not summed; texts all newlines (every lane counting) and mixed, at unaligned starts.
TEST(CountByteTest, AgreesWithAPlainCountAtEveryBoundary) {
    std::mt19937 random(7);
    for (std::size_t length :
         {0u, 1u, 15u, 16u, 17u, 31u, 33u, 4079u, 4080u, 4081u, 4096u, 9000u}) {
        for (std::size_t offset : {0u, 3u}) {
            std::string all(length + offset, '\n');
            std::string mixed(length + offset, 'a');
            for (char& c : mixed)
                c = random() % 5 == 0 ? '\n' : static_cast<char>('a' + random() % 26);
            for (const std::string& text : {all, mixed}) {
                std::string_view view = std::string_view(text).substr(offset);
                EXPECT_EQ(count_byte(view, '\n'),
                          static_cast<std::size_t>(std::count(view.begin(), view.end(), '\n')))
                    << "length " << length << " offset " << offset;
            }
        }
    }
    std::string high(5000, '\xff');
    EXPECT_EQ(count_byte(high, '\xff'), 5000u);  // a byte above 0x7f counts like any other
    EXPECT_EQ(count_byte(high, '\n'), 0u);
}

}  // namespace
}  // namespace moxel
