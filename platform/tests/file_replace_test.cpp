/*
 * Checks replace_file_contents by its result, the bytes on disk and the number of folder entries,
 * which exposes a leftover temporary file. The cases cover replacing through a temporary file and
 * writing in place, where hard links, a very long name or a locked folder call for it. Failures
 * are provoked with a file-size limit or with permissions. The umask, limit and signal handler
 * belong to the whole process, so each test puts back what it changed.
 */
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

// A file that can't be opened also reads as empty.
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
    // The umask decides the mode of a new file, so it is pinned: 0666 without 022 gives 0644.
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
    // By default SIGXFSZ ends the process; ignored, the write fails with an error instead.
    const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, since an ordinary process may raise it again up to the
    // untouched hard limit.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status written = replace_file_contents(file, std::string(1000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous_handler);
    // Checked after the limit is lifted, because a failed ASSERT returns from the test at once.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(bytes_of(file), "old content");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFileContents, HardLinkedFilesAreWrittenInPlace) {
    testing::TempDir dir;
    const fs::path file = dir.write("f.txt", "old");
    // Both names share one inode. Renaming a new file over f.txt would leave twin.txt with the old
    // content, so reading "new" through the twin shows the write was in place.
    ASSERT_EQ(::link(file.c_str(), (dir.path() / "twin.txt").c_str()), 0);
    ASSERT_TRUE(replace_file_contents(file, "new"));
    EXPECT_EQ(bytes_of(dir.path() / "twin.txt"), "new");
}

// Raises the file-size limit back, and restores SIGXFSZ, when it goes.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit drops, so no write can meet the limit with the
    // default action in force.
    explicit FileSizeLimit(rlim_t bytes) : previous_handler_(::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_handler_);
    }

  private:
    sighandler_t previous_handler_;
    struct rlimit saved_ {};
};

// A file written in place (here: one with two names) is never cut short by a lack of room: the
// new content either fits or the file keeps its old content, byte for byte.
TEST(ReplaceFileContents, AFileWrittenInPlaceIsWholeOrUntouched) {
    std::string old_content;
    // Ten lines of 11 bytes and thirty of 12 make 470 bytes. Under the limit of 700, 600 bytes
    // grow the file and fit, 1000 do not, and the last two cases must shrink it.
    for (int i = 0; i < 40; ++i) old_content += "old line " + std::to_string(i) + "\n";
    const struct {
        std::string name;
        std::string content;
        bool fits;
    } cases[] = {
        {"longer than the room", std::string(1000, 'n'), false},
        {"longer, within the room", std::string(600, 'n'), true},
        {"shorter", "short", true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path file = dir.write("f.txt", old_content);
        ASSERT_EQ(::link(file.c_str(), (dir.path() / "twin.txt").c_str()), 0);
        Status written;
        {
            // Lives only for the call, so the checks below run without the limit.
            FileSizeLimit limit(700);
            written = replace_file_contents(file, c.content);
        }
        if (c.fits) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(bytes_of(file), c.content);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), "File too large");
            EXPECT_EQ(bytes_of(file), old_content);
        }
        EXPECT_EQ(bytes_of(dir.path() / "twin.txt"), bytes_of(file));
        EXPECT_EQ(entries_in(dir.path()), 2u);
    }
}

// A name so long that no temporary name beside it fits makes even a new file written in place.
TEST(ReplaceFileContents, ANewFileWrittenInPlaceIsWholeOrNotThere) {
    testing::TempDir dir;
    // A name of 250 bytes is itself valid where the usual limit of 255 holds, but leaves little
    // room for a suffix.
    const fs::path file = dir.path() / std::string(250, 'f');
    Status written;
    {
        FileSizeLimit limit(700);
        written = replace_file_contents(file, std::string(1000, 'n'));
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    // The file did not exist before, so failure must remove it and not leave it empty or cut
    // short.
    EXPECT_EQ(entries_in(dir.path()), 0u);
    ASSERT_TRUE(replace_file_contents(file, "fits"));
    EXPECT_EQ(bytes_of(file), "fits");
}

TEST(ReplaceFileContents, AFolderThatCannotTakeATemporaryFileIsWrittenInPlace) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    testing::TempDir dir;
    // Mode 0555 stops new entries in the folder, while writing the existing file depends only on
    // that file's own mode.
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
    // A rename needs write permission on the folder, not on the file it replaces, so the 0444 mode
    // must be respected explicitly. The outcome comes back as text in run.output, which holds the
    // reason for skipping when the run could not take place.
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
