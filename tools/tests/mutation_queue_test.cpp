#include "tools/src/mutation_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tools/src/edit.h"
#include "tools/src/write.h"
#include "tools/tests/tool_test_support.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

TEST(MutationLockKey, OneKeyForEverySpellingOfAFile) {
    ::moxel::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.mkdir("real");
    ASSERT_EQ(::symlink("real", (dir.path() / "alias").c_str()), 0);
    ASSERT_EQ(::symlink("real/target.txt", (dir.path() / "dangling").c_str()), 0);
    // A new file, spelt two ways.
    EXPECT_EQ(mutation_lock_key(dir.path() / "a/../b.txt"), (root / "b.txt").string());
    EXPECT_EQ(mutation_lock_key(dir.path() / "b.txt"), (root / "b.txt").string());
    // Through a linked folder, and through a link to a file that does not exist yet.
    EXPECT_EQ(mutation_lock_key(dir.path() / "alias/./x.txt"), (root / "real/x.txt").string());
    EXPECT_EQ(mutation_lock_key(dir.path() / "dangling"), (root / "real/target.txt").string());
    dir.write("real/target.txt", "x");
    EXPECT_EQ(mutation_lock_key(dir.path() / "dangling"), (root / "real/target.txt").string());
}

TEST(MutationQueue, WaitersAreServedInArrivalOrderAndTheEntryGoes) {
    ::moxel::testing::TempDir dir;
    const fs::path file = dir.path() / "f.txt";
    const std::string key = mutation_lock_key(file);
    std::vector<int> order;  // guarded by the file's lock
    std::optional<FileLock> held(std::in_place, file);
    std::vector<std::jthread> callers;
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&, i] { with_file_lock(file, [&] { order.push_back(i); }); });
        // The next caller starts only once this one waits in the queue.
        while (mutation_registry().queued(key) < static_cast<std::uint64_t>(i) + 2)
            std::this_thread::yield();
    }
    // Another file never waits for this one.
    EXPECT_EQ(with_file_lock(dir.path() / "other.txt", [] { return 7; }), 7);
    held.reset();
    callers.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mutation_registry().size(), 0u);
}

// A batch of writes and edits on two files: no edit is lost, and the registry is empty after.
TEST(MutationQueue, ConcurrentEditsOfOneFileAreNeverLost) {
    ::moxel::testing::TempDir dir;
    std::string content;
    for (int i = 0; i < 16; ++i) content += "marker " + std::to_string(i) + "\n";
    dir.write("shared.txt", content);
    EditTool edit(dir.path());
    WriteTool write(dir.path());
    {
        std::vector<std::jthread> batch;
        for (int i = 0; i < 16; ++i) {
            batch.emplace_back([&, i] {
                const std::string marker = "marker " + std::to_string(i) + "\n";
                const auto edited = testing::run_tool(
                    edit, {{"path", "shared.txt"},
                           {"edits", Json::array({{{"oldText", marker}, {"newText", "done\n"}}})}});
                EXPECT_TRUE(edited) << edited.error();
                EXPECT_TRUE(testing::run_tool(
                    write, {{"path", "other.txt"}, {"content", std::to_string(i)}}));
            });
        }
    }
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += "done\n";
    EXPECT_EQ(testing::file_bytes(dir.path() / "shared.txt"), expected);
    EXPECT_EQ(mutation_registry().size(), 0u);
}

}  // namespace
}  // namespace moxel
