/*
 * Checks how files are put in place through a temporary neighbour: TemporaryFile is created beside
 * its target, written and closed, then renamed or linked to its final name. Whatever still has the
 * temporary name goes away when the object leaves its scope, which is why the tests use inner
 * blocks and count folder entries after them. replace_file_atomically is tested for content, mode,
 * errors and symbolic links, again with a count that would reveal leftovers.
 */
#include "platform/src/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/src/fs.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Counts direct entries only, without . and .. and without descending; a default-made iterator
// marks the end.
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
        // The one entry is the temporary file itself, since nothing has been given the target's
        // name yet.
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
    // A rename moves the name, so one entry means that the target exists and no temporary name
    // remains beside it.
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
        // errno is saved at once, because the test macros may make calls that change it.
        const int error = errno;
        EXPECT_FALSE(linked);
        EXPECT_EQ(error, EEXIST);
        // A refused link leaves the temporary file usable, so a caller can try another name with
        // the same content.
        EXPECT_TRUE(temporary->link_to(dir.path() / "free"));
    }
    EXPECT_EQ(read_file(taken), "old");
    EXPECT_EQ(read_file(dir.path() / "free"), "new");
    EXPECT_EQ(entries_in(dir.path()), 2);  // the temporary name is gone
}

TEST(ReplaceFileAtomically, WritesTheWholeContentWithTheGivenMode) {
    testing::TempDir dir;
    const fs::path file = dir.write("f", "old content that is longer");
    // With a mask of 0 the file's mode depends on the requested 0640 alone; a mask of 077 could
    // cut it to 0600. The mask belongs to the whole process, so it is put back before an assertion
    // can leave the test.
    const mode_t old_mask = ::umask(0);
    const auto written = replace_file_atomically(file, "new", 0640);
    ::umask(old_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(file), "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 07777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(dir.path()), 1);
    EXPECT_EQ(replace_file_atomically(dir.path() / "missing" / "f", "x", 0600),
              fail("No such file or directory"));
}

// A file kept elsewhere and linked into place (a dotfiles folder) stays linked: the link's
// target is replaced, whether the link is absolute, relative, one of a chain, or dangling.
TEST(ReplaceFileAtomically, WritesThroughSymbolicLinks) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
        const char* target;                                      // relative to the test folder
        // When false, the link dangles and the write has to create the target.
        bool target_exists;
    };
    const Case cases[] = {
        {"relative", {{"cfg/f", "../dots/f"}}, "dots/f", true},
        {"absolute", {{"cfg/f", "{root}/dots/f"}}, "dots/f", true},
        {"chain", {{"cfg/f", "g"}, {"cfg/g", "../dots/f"}}, "dots/f", true},
        {"dangling", {{"cfg/f", "../dots/f"}}, "dots/f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        fs::create_directories(dir.path() / "cfg");
        fs::create_directories(dir.path() / "dots");
        if (c.target_exists) dir.write(c.target, "old content");
        // An absolute link needs the test folder's path, known only at run time, so {root}, six
        // characters long, is swapped for it. Other texts stay as they are and resolve from the
        // link's own folder: ../dots/f in cfg leads to dots/f.
        auto link_text = [&](const std::string& names) {
            return names.starts_with("{root}") ? dir.path().string() + names.substr(6) : names;
        };
        for (const auto& [link, names] : c.links)
            fs::create_symlink(link_text(names), dir.path() / link);
        const mode_t old_mask = ::umask(0);
        const auto written =
            replace_file_atomically(dir.path() / "cfg/f", "new", 0640, AtLink::WriteThrough);
        ::umask(old_mask);
        ASSERT_TRUE(written) << written.error();
        for (const auto& [link, names] : c.links) {
            ASSERT_TRUE(fs::is_symlink(dir.path() / link)) << link;
            // The link must keep its exact text; a link made anew with a resolved path would fail
            // here.
            EXPECT_EQ(fs::read_symlink(dir.path() / link), link_text(names));
        }
        const fs::path target = dir.path() / c.target;
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(read_file(target), "new");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(entries_in(dir.path() / "dots"), 1);  // no temporary file left
        // Only the links may be in cfg: two for the chain, one for the other cases.
        EXPECT_EQ(entries_in(dir.path() / "cfg"), static_cast<std::ptrdiff_t>(c.links.size()));
    }
}

}  // namespace
}  // namespace moxel
