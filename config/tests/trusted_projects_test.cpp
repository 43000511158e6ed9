/*
 * Checks how is_trusted_project matches a working folder against the trusted list, using folders
 * and links created in a temporary directory.
 */
#include "config/src/trusted_projects.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

TEST(TrustedProjects, TheFolderOrAnAncestorMustBeListed) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "work" / "repo" / "src");
    fs::create_directories(dir.path() / "workshop");
    // This path is also a textual prefix of its sibling "workshop", so a plain string comparison
    // would wrongly match that row.
    const std::string work = (dir.path() / "work").string();
    struct Row {
        std::vector<std::string> trusted;
        fs::path cwd;
        bool expected;
    };
    // A trailing slash or a ".." inside a trusted entry does not prevent a match, but a relative
    // entry matches nothing here.
    const Row rows[] = {
        {{}, dir.path() / "work", false},
        {{work}, dir.path() / "work", true},
        {{work + "/"}, dir.path() / "work" / "repo" / "src", true},
        {{work}, dir.path() / "workshop", false},  // a prefix of the text is no ancestor
        {{(dir.path() / "work" / "repo").string()}, dir.path() / "work", false},  // nor is a child
        {{work + "/repo/.."}, dir.path() / "work" / "repo", true},
        {{"relative/work"}, dir.path() / "work", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(is_trusted_project(row.trusted, row.cwd), row.expected)
            << (row.trusted.empty() ? "" : row.trusted[0]) << " for " << row.cwd;
}

TEST(TrustedProjects, LinksAreResolvedOnBothSides) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "real" / "repo");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // The link is once in the list and once in the working folder, so resolving one side alone
    // would fail.
    EXPECT_TRUE(is_trusted_project({(dir.path() / "link").string()}, dir.path() / "real" / "repo"));
    EXPECT_TRUE(is_trusted_project({(dir.path() / "real").string()}, dir.path() / "link" / "repo"));
}

}  // namespace
}  // namespace moxel
