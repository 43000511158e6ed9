#include "platform/src/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/ordinary_user.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFileContents, NewFileGetsTheUsualModeAndNoTemporaryIsLeft) {
    testing::TempDir dir;
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(replace_file_contents(dir.path() / "new.txt", "hello"));
    ::umask(mask);
    EXPECT_EQ(bytes_of(dir.path() / "new.txt"), "hello");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFileContents, AFailedWriteLeavesTheOldContent) {
    testing::TempDir dir;
    const fs::path file = dir.write("f.txt", "old content");
    // A file-size limit makes the write of the new content fail part way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status written = replace_file_contents(file, std::string(1000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(bytes_of(file), "old content");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFileContents, HardLinkedFilesAreWrittenInPlace) {
    testing::TempDir dir;
    const fs::path file = dir.write("f.txt", "old");
    ASSERT_EQ(::link(file.c_str(), (dir.path() / "twin.txt").c_str()), 0);
    ASSERT_TRUE(replace_file_contents(file, "new"));
    EXPECT_EQ(bytes_of(dir.path() / "twin.txt"), "new");
}

TEST(ReplaceFileContents, AFolderThatCannotTakeATemporaryFileIsWrittenInPlace) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    testing::TempDir dir;
    const fs::path folder = dir.mkdir("locked");
    const fs::path file = dir.write("locked/f.txt", "old");
    ::chmod(folder.c_str(), 0555);
    const Status written = replace_file_contents(file, "new");
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(bytes_of(file), "new");
}

TEST(ReplaceFileContents, AWriteProtectedFileStaysUnchanged) {
    testing::TempDir dir;
    const fs::path file = dir.write("ro.txt", "old");
    ::chmod(file.c_str(), 0444);
    const auto run = testing::run_as_ordinary_user({dir.path(), file}, [&] {
        const Status written = replace_file_contents(file, "new");
        return written ? std::string("written") : written.error();
    });
    if (!run.ran) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.output, "Permission denied");
    EXPECT_EQ(bytes_of(file), "old");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace moxel
