#include "platform/src/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>

#include "platform/src/fs.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

std::ptrdiff_t entries_in(const fs::path& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

TEST(TemporaryFile, IsRemovedUnlessRenamedIntoPlace) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "target";
    {
        auto dropped = TemporaryFile::create_beside(target, 0600);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->path().parent_path(), dir.path());
        EXPECT_TRUE(dropped->write_and_close("lost", false));
        EXPECT_EQ(entries_in(dir.path()), 1);
    }
    EXPECT_EQ(entries_in(dir.path()), 0);

    {
        auto kept = TemporaryFile::create_beside(target, 0600);
        ASSERT_TRUE(kept);
        ASSERT_TRUE(kept->write_and_close("kept", true));
        ASSERT_TRUE(kept->rename_to(target));
    }
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(entries_in(dir.path()), 1);
}

TEST(TemporaryFile, LinkTakesOnlyAFreeName) {
    testing::TempDir dir;
    const fs::path taken = dir.write("taken", "old");
    {
        auto temporary = TemporaryFile::create_beside(taken, 0666);
        ASSERT_TRUE(temporary);
        ASSERT_TRUE(temporary->write_and_close("new", true));
        const bool linked = temporary->link_to(taken);
        const int error = errno;
        EXPECT_FALSE(linked);
        EXPECT_EQ(error, EEXIST);
        EXPECT_TRUE(temporary->link_to(dir.path() / "free"));
    }
    EXPECT_EQ(read_file(taken), "old");
    EXPECT_EQ(read_file(dir.path() / "free"), "new");
    EXPECT_EQ(entries_in(dir.path()), 2);  // the temporary name is gone
}

TEST(ReplaceFileAtomically, WritesTheWholeContentWithTheGivenMode) {
    testing::TempDir dir;
    const fs::path file = dir.write("f", "old content that is longer");
    const mode_t old_mask = ::umask(0);
    const auto written = replace_file_atomically(file, "new", 0640);
    ::umask(old_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(file), "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(dir.path()), 1);
    EXPECT_EQ(replace_file_atomically(dir.path() / "missing" / "f", "x", 0600),
              fail("No such file or directory"));
}

}  // namespace
}  // namespace moxel
