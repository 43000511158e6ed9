/*
 * Runs the write tool on real files in temporary directories and compares its message with what is
 * on disk afterwards. The calls go through the helper that prepares the arguments first. The cases
 * cover new and replaced files, bad arguments, and targets that cannot be written: folders, FIFOs
 * and protected files, each with its exact error text.
 */
#include "tools/src/write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/testing/ordinary_user.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "tools/tests/tool_test_support.h"

namespace moxel {
namespace {

using testing::file_bytes;
using testing::result_text;
using testing::run_tool;

TEST(WriteTool, CreatesFoldersAndReportsTheBytesAndThePathAsGiven) {
    ::moxel::testing::TempDir dir;
    WriteTool tool(dir.path());
    const auto result = run_tool(tool, {{"path", "@a/b/c.txt"}, {"content", "h\u00E9llo"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result_text(result), "Successfully wrote 6 bytes to @a/b/c.txt");
    EXPECT_FALSE(result->details);
    EXPECT_EQ(file_bytes(dir.path() / "a/b/c.txt"), "h\u00E9llo");

    // Empty content is valid and empties the existing file; it is not taken for a missing
    // argument.
    const auto empty = run_tool(tool, {{"path", "a/b/c.txt"}, {"content", ""}});
    EXPECT_EQ(result_text(empty), "Successfully wrote 0 bytes to a/b/c.txt");
    EXPECT_EQ(file_bytes(dir.path() / "a/b/c.txt"), "");
}

// The path is checked before the content, and a value of the wrong type counts as missing: with
// both wrong, only the path is reported.
TEST(WriteTool, ArgumentErrorsInOrder) {
    WriteTool tool("/nonexistent");
    EXPECT_EQ(result_text(run_tool(tool, Json::object())), "missing path");
    EXPECT_EQ(result_text(run_tool(tool, {{"path", 1}, {"content", 2}})), "missing path");
    EXPECT_EQ(result_text(run_tool(tool, {{"path", "x"}, {"content", 2}})), "missing content");
}

TEST(WriteTool, ReplacesAFileKeepingItsModeAndItsLinks) {
    ::moxel::testing::TempDir dir;
    WriteTool tool(dir.path());
    // The old content is longer than the new, so bytes left over from it would show up in the
    // comparison.
    const auto file = dir.write("script.sh", "a much longer old content\n");
    ::chmod(file.c_str(), 0750);
    ASSERT_EQ(::symlink("script.sh", (dir.path() / "link").c_str()), 0);
    ASSERT_TRUE(run_tool(tool, {{"path", "link"}, {"content", "new"}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(file_bytes(file), "new");
    // lstat looks at the link itself, where stat would follow it. This shows that the write went
    // through the link and did not put a file in its place.
    ASSERT_EQ(::lstat((dir.path() / "link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(WriteTool, AFolderInTheWayIsTheSystemsError) {
    ::moxel::testing::TempDir dir;
    dir.write("file", "x");
    WriteTool tool(dir.path());
    // The parent folder would have to be called "file", a name a plain file already holds, so
    // creating it fails.
    EXPECT_EQ(result_text(run_tool(tool, {{"path", "file/inner.txt"}, {"content", "y"}})),
              "File exists");
    dir.mkdir("folder");
    EXPECT_EQ(result_text(run_tool(tool, {{"path", "folder"}, {"content", "y"}})),
              "Is a directory");
}

TEST(WriteTool, RefusesAFifoInsteadOfWaitingForAReader) {
    ::moxel::testing::TempDir dir;
    const auto pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", (dir.path() / "link").c_str()), 0);
    WriteTool tool(dir.path());
    for (const char* name : {"pipe", "link"}) {
        SCOPED_TRACE(name);
        // Opening a FIFO for writing normally blocks until a reader opens it, so the call runs on
        // its own thread, where the wait can time out.
        auto call = std::async(std::launch::async, [&] {
            return run_tool(tool, {{"path", name}, {"content", "y"}});
        });
        if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Release the stuck writer so that the test can end.
            const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            // The reader must stay open until the call has returned. Leaving the scope without
            // this would hang, as the future of std::async waits for its thread on destruction.
            call.wait();
            ::close(reader);
            FAIL() << "write waited for a reader of the FIFO";
        }
        EXPECT_EQ(result_text(call.get()), "not a regular file");
        // The refused FIFO must still be a FIFO, not replaced by a regular file.
        struct stat info {};
        ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
}

TEST(WriteTool, AWriteProtectedFileIsRefusedAndKept) {
    ::moxel::testing::TempDir dir;
    const auto file = dir.write("ro.txt", "old");
    ::chmod(file.c_str(), 0444);
    WriteTool tool(dir.path());
    // Root may write despite the mode bits, so the call runs as an ordinary user, and the test is
    // skipped where that cannot be done.
    const auto run = ::moxel::testing::run_as_ordinary_user({dir.path(), file}, [&] {
        return result_text(run_tool(tool, {{"path", "ro.txt"}, {"content", "changed"}}));
    });
    if (!run.ran) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.output, "Permission denied");
    EXPECT_EQ(file_bytes(file), "old");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST(WriteTool, Definition) {
    WriteTool tool("/");
    EXPECT_EQ(tool.name(), "write");
    EXPECT_EQ(tool.label(), "write");
    EXPECT_EQ(
        to_json_text(tool.parameters()),
        R"json({"type":"object","properties":{"path":{"type":"string","description":"Path to the file to write (relative or absolute)"},"content":{"type":"string","description":"Content to write to the file"}},"required":["path","content"],"additionalProperties":false})json");
    EXPECT_EQ(tool.prompt_guidelines(),
              std::vector<std::string>{"Use write only for new files or complete rewrites."});
}

}  // namespace
}  // namespace moxel
