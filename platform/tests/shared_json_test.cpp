#include "platform/src/shared_json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace moxel {
namespace {

// A deferred value is made once, by its first reader on any thread, and never when no one reads
// it; telling copies apart makes nothing.
TEST(SharedJson, ADeferredValueIsMadeOnceWhenFirstRead) {
    std::atomic<int> made = 0;
    auto make = [&made] {
        ++made;
        return Json{{"a", 1}};
    };
    {
        const SharedJson unread = SharedJson::deferred(make);
        const SharedJson copy = unread;
        EXPECT_TRUE(copy.same_value(unread));
        EXPECT_FALSE(copy.same_value(SharedJson(Json{{"a", 1}})));
    }
    EXPECT_EQ(made, 0);

    const SharedJson value = SharedJson::deferred(make);
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([copy = value] { EXPECT_EQ(copy->at("a"), 1); });
    }
    readers.clear();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(value, Json({{"a", 1}}));
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace moxel
