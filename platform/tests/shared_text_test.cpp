/*
 * Checks that copies of a SharedText keep their content while another copy grows, also when a
 * second thread reads them.
 */
#include "platform/src/shared_text.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace moxel {
namespace {

TEST(SharedText, CopiesAreSnapshots) {
    SharedText text = "ab";
    SharedText before = text;
    text.append("cd");
    EXPECT_EQ(before, "ab");
    EXPECT_EQ(text, "abcd");
    // Extending the older copy must not disturb the newer one.
    before.append("XY");
    EXPECT_EQ(before, "abXY");
    EXPECT_EQ(text, "abcd");
    text.append("ef");
    EXPECT_EQ(text, "abcdef");
}

TEST(SharedText, SnapshotsReadFromOtherThreadsWhileGrowing) {
    SharedText text;
    std::vector<SharedText> snapshots;
    for (int i = 0; i < 2000; ++i) {
        text.append("x");
        snapshots.push_back(text);
    }
    std::thread reader([&] {
        // Snapshot i was taken after i + 1 appends, so its size must stay i + 1 while the main
        // thread goes on appending to the text it was copied from.
        for (std::size_t i = 0; i < snapshots.size(); ++i) EXPECT_EQ(snapshots[i].size(), i + 1);
    });
    for (int i = 0; i < 2000; ++i) text.append("y");
    reader.join();
    EXPECT_EQ(text.size(), 4000u);
}

}  // namespace
}  // namespace moxel
