/*
 * Checks the file helpers on real files in a temporary folder: making folders with their parents,
 * writing whole files and testing for existence. Failures are compared with the bare system error
 * text, which carries no path.
 */
#include "config/src/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/src/fs.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

TEST(EnsureDir, CreatesParentsAndAcceptsExistingFolders) {
    testing::TempDir dir;
    const fs::path deep = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(ensure_dir(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(ensure_dir(deep));
    // The final slash leaves an empty last part in the path, which must not make the call fail.
    EXPECT_TRUE(ensure_dir(dir.path() / "a" / "b/"));
    fs::create_directory_symlink(deep, dir.path() / "link");
    EXPECT_TRUE(ensure_dir(dir.path() / "link"));
}

TEST(EnsureDir, FailsWithSystemErrorText) {
    testing::TempDir dir;
    dir.write("file", "x");
    EXPECT_EQ(ensure_dir(dir.path() / "file"), fail("File exists"));
    EXPECT_EQ(ensure_dir(dir.path() / "file" / "below"), fail("Not a directory"));
    // Root passes permission checks, so only another user sees the refusal. Mode 0500 lets that
    // user enter the folder but not create x in it.
    if (::geteuid() != 0) {
        const fs::path locked = dir.mkdir("locked");
        ::chmod(locked.c_str(), 0500);
        EXPECT_EQ(ensure_dir(locked / "x" / "y"), fail("Permission denied"));
        ::chmod(locked.c_str(), 0700);
    }
}

TEST(WriteFile, CreatesAndTruncates) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "f.txt";
    ASSERT_TRUE(write_file(file, "a longer first text"));
    // The explicit length 5 carries the zero byte along; a plain literal would end after "sh".
    ASSERT_TRUE(write_file(file, std::string("sh\0rt", 5)));
    EXPECT_EQ(read_file(file), std::string("sh\0rt", 5));
    EXPECT_EQ(write_file(dir.path() / "missing" / "f", "x"), fail("No such file or directory"));
}

TEST(PathExists, FollowsLinksAndTreatsErrorsAsMissing) {
    testing::TempDir dir;
    const fs::path file = dir.write("f", "x");
    fs::create_symlink(file, dir.path() / "good");
    fs::create_symlink(dir.path() / "gone", dir.path() / "broken");
    EXPECT_TRUE(path_exists(file));
    EXPECT_TRUE(path_exists(dir.path()));
    EXPECT_TRUE(path_exists(dir.path() / "good"));
    EXPECT_FALSE(path_exists(dir.path() / "broken"));
    // Looking below a regular file is an error, not a plain absence, and still reads as missing.
    EXPECT_FALSE(path_exists(dir.path() / "f" / "below"));
    EXPECT_FALSE(path_exists(""));
}

}  // namespace
}  // namespace moxel
