/*
 * Tests reading files and creating private ones, comparing exact error texts and permission bits.
 * Reads must refuse anything but a regular file, and the optional read treats only a missing path
 * as nothing. Writes and folders must end up private whatever mode was there before.
 */
#include "platform/src/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Keeps the setuid, setgid and sticky bits but drops the file type; a failed stat gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(ReadFile, RefusesWhatIsNotARegularFile) {
    testing::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_file(fifo), fail("not a regular file"));  // and does not wait for a writer
    // /dev/zero never reaches an end, so reading it whole would not finish.
    EXPECT_EQ(read_file("/dev/zero"), fail("not a regular file"));
    EXPECT_EQ(read_file(dir.path()), fail("not a regular file"));
    EXPECT_EQ(read_file(dir.path() / "missing"), fail("No such file or directory"));
}

TEST(ReadFileIfExists, MissingIsNothingOtherErrorsAreErrors) {
    testing::TempDir dir;
    using Read = Result<std::optional<std::string>>;
    EXPECT_EQ(read_file_if_exists(dir.path() / "missing"), Read(std::nullopt));
    EXPECT_EQ(read_file_if_exists(dir.path() / "missing" / "deeper"), Read(std::nullopt));
    const fs::path file = dir.write("f", "content");
    EXPECT_EQ(read_file_if_exists(file), Read("content"));
    // Here a parent is a file, not missing, so this is an error and not an empty result.
    EXPECT_EQ(read_file_if_exists(file / "below"), fail("Not a directory"));
}

TEST(WritePrivateFileAtomically, ReplacesWithPrivateFileAndLeavesNoTemporary) {
    testing::TempDir dir;
    const fs::path file = dir.write("secret.json", "old");
    ::chmod(file.c_str(), 0644);
    // With no umask to clear bits, 0600 must come from the function itself, and the old 0644 must
    // not carry over.
    const mode_t old_mask = ::umask(0);
    const auto written = write_private_file_atomically(file, "new content");
    ::umask(old_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(file), "new content");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(write_private_file_atomically(dir.path() / "missing" / "f", "x"),
              fail("No such file or directory"));
}

TEST(EnsurePrivateDir, CreatesOrTightensTheFolder) {
    testing::TempDir dir;
    // Neither a nor b exists yet, so the parent has to be created as well.
    const fs::path created = dir.path() / "a" / "b";
    ASSERT_TRUE(ensure_private_dir(created));
    EXPECT_EQ(mode_of(created), 0700u);
    const fs::path existing = dir.mkdir("open");
    ::chmod(existing.c_str(), 0755);
    ASSERT_TRUE(ensure_private_dir(existing));
    EXPECT_EQ(mode_of(existing), 0700u);
}

}  // namespace
}  // namespace moxel
