/*
 * Pins down how a Manifest turns into the text of moxel.toml and back. Values go through
 * manifest_text and write_manifest, the bytes on disk are compared with literal text, and
 * read_manifest must then return an equal value. Hand-written files cover the input forms that the
 * writer does not produce itself, and broken ones fix the wording of the errors. Each case works
 * in its own temporary folder, so no manifest left by an earlier case can be read by a later one.
 */
#include "tool-sources/src/packages/manifest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode keeps the bytes as they are on disk, so the comparison also covers line ends. A file
// that cannot be opened gives an empty string, which no expected text here equals.
std::string read_back(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Manifest, WritesTheFixedTemplatesAndReadsThemBack) {
    struct Case {
        Manifest manifest;
        std::string text;
    };
    const Case cases[] = {
        {{}, "[dependencies]\n"},
        {{{{"my-skills", GitDependency{"owner/repo", "v1"}}}, std::nullopt},
         "[dependencies]\nmy-skills = { git = \"owner/repo\", rev = \"v1\" }\n"},
        {{{{"zeta", PathDependency{"../zeta"}},
           {"Alpha_1", GitDependency{"https://example.com/a.git", std::nullopt}},
           {"my.pkg", PathDependency{"./p"}},
           {"with blank", GitDependency{"a\"quote\\back", "tab\there"}},
           {"ünï", PathDependency{"ctl\x01\x7f\n\r\b\f"}}},
          std::nullopt},
         "[dependencies]\n"
         "Alpha_1 = { git = \"https://example.com/a.git\" }\n"
         "\"my.pkg\" = { path = \"./p\" }\n"
         "\"with blank\" = { git = \"a\\\"quote\\\\back\", rev = \"tab\\there\" }\n"
         "zeta = { path = \"../zeta\" }\n"
         "\"ünï\" = { path = \"ctl\\u0001\\u007F\\n\\r\\b\\f\" }\n"},
        {{{}, MoxelTable{}}, "[dependencies]\n\n[moxel]\n"},
        {{{}, MoxelTable{{}, {"prompts"}, {}, {}}},
         "[dependencies]\n\n[moxel]\nprompts = [\"prompts\"]\n"},
        {{{{"p", PathDependency{"x"}}}, MoxelTable{{"a", "b c"}, {}, {"t"}, {"bin"}}},
         "[dependencies]\np = { path = \"x\" }\n\n[moxel]\nskills = [\"a\", \"b c\"]\n"
         "themes = [\"t\"]\nplugins = [\"bin\"]\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        EXPECT_EQ(manifest_text(c.manifest), c.text);
        ASSERT_TRUE(write_manifest(dir.path(), c.manifest));
        EXPECT_EQ(read_back(dir.path() / "moxel.toml"), c.text);
        // An absent [moxel] table and an empty one must stay different values here: nullopt writes
        // no header, while MoxelTable{} writes a bare "[moxel]" that reads back as an engaged but
        // empty table.
        EXPECT_EQ(read_manifest(dir.path()), c.manifest) << c.text;
    }
}

TEST(Manifest, ReadsTheDependencyForms) {
    TempDir dir;
    // Two entries mix the forms. "both" has a valid git and a path, and git wins. "rev-not-text"
    // has a number as rev, so the git form does not match as a whole and the entry falls back to
    // its path instead of losing just the rev.
    dir.write("moxel.toml",
              "# a comment\n"
              "title = \"ignored\"\n"
              "[dependencies]\n"
              "z = { path = \"./z\" }\n"
              "both = { git = \"o/r\", path = \"./p\", extra = 1 }\n"
              "rev-not-text = { git = \"o/r\", rev = 3, path = \"./fallback\" }\n"
              "[dependencies.table-form]\n"
              "git = \"host.org/o/r\"\n"
              "rev = \"main\"\n"
              "[moxel]\n"
              "prompts = [\"p\"]\n"
              "other = 5\n");
    const auto manifest = read_manifest(dir.path());
    ASSERT_TRUE(manifest) << manifest.error();
    const Manifest expected{{{"both", GitDependency{"o/r", std::nullopt}},
                             {"rev-not-text", PathDependency{"./fallback"}},
                             {"table-form", GitDependency{"host.org/o/r", "main"}},
                             {"z", PathDependency{"./z"}}},
                            MoxelTable{{}, {"p"}, {}, {}}};
    EXPECT_EQ(*manifest, expected);
    // Written back in name order; the comment and unknown keys are gone.
    ASSERT_TRUE(write_manifest(dir.path(), *manifest));
    // The [dependencies.table-form] section comes back as an inline table, so the layout of the
    // source file is not kept, just its meaning.
    EXPECT_EQ(read_back(dir.path() / "moxel.toml"),
              "[dependencies]\n"
              "both = { git = \"o/r\" }\n"
              "rev-not-text = { path = \"./fallback\" }\n"
              "table-form = { git = \"host.org/o/r\", rev = \"main\" }\n"
              "z = { path = \"./z\" }\n"
              "\n[moxel]\nprompts = [\"p\"]\n");
}

TEST(Manifest, ErrorTexts) {
    const std::string untagged = "data did not match any variant of untagged enum Dependency";
    struct Case {
        std::string text;
        std::string contains;
    };
    const Case cases[] = {
        {"[dependencies]\nplain = \"owner/repo\"\n",
         untagged + " for key `dependencies.plain` at line 2"},
        {"[dependencies]\nonly-rev = { rev = \"v1\" }\n", untagged},
        {"[dependencies]\nnum = { git = 1 }\n", untagged},
        {"dependencies = 3\n", "expected a table for key `dependencies` at line 1"},
        {"moxel = []\n", "expected a table for key `moxel`"},
        {"[moxel]\nskills = \"skills\"\n", "expected a sequence for key `moxel.skills`"},
        {"[moxel]\nplugins = [\"a\", 2]\n", "expected a string for key `moxel.plugins`"},
        {"[dependencies\n", "at line 1"},
        {"[dependencies]\na = { path = \"x\" }\na = { path = \"y\" }\n", "at line 3"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("moxel.toml", c.text);
        const auto manifest = read_manifest(dir.path());
        ASSERT_FALSE(manifest) << c.text;
        EXPECT_TRUE(manifest.error().starts_with("invalid moxel.toml: ")) << manifest.error();
        EXPECT_NE(manifest.error().find(c.contains), std::string::npos) << manifest.error();
        // Callers that can go on without a manifest use manifest_or_empty, which turns the failed
        // result into an empty Manifest and drops the error text.
        EXPECT_EQ(manifest_or_empty(manifest), Manifest{});
    }
}

TEST(Manifest, MissingUnreadableAndNonUtf8Files) {
    TempDir dir;
    // No file means an empty manifest and not an error, even when the folder itself is missing.
    EXPECT_EQ(read_manifest(dir.path()), Manifest{});
    EXPECT_EQ(read_manifest(dir.path() / "no-such-folder"), Manifest{});

    // A file that exists but cannot be read or decoded is an error, so that install and remove
    // do not replace it with a manifest of their own.
    dir.write("latin1/moxel.toml", "# caf\xE9\n[dependencies]\n");
    EXPECT_EQ(read_manifest(dir.path() / "latin1"),
              Result<Manifest>(fail("invalid moxel.toml: stream did not contain valid UTF-8")));
    // A folder in the place of the file is a portable way to get something that exists but cannot
    // be read as a file, without depending on permissions that a root user would bypass.
    dir.mkdir("folder/moxel.toml");
    const auto folder = read_manifest(dir.path() / "folder");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(
        folder.error().starts_with("cannot read " + (dir.path() / "folder/moxel.toml").string()))
        << folder.error();
}

TEST(Manifest, WriteFailureLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing";
    // write_manifest does not create the project folder; the error names the target file, not a
    // temporary one.
    EXPECT_EQ(write_manifest(missing, Manifest{}),
              Status(fail("cannot write " + (missing / "moxel.toml").string() +
                          ": No such file or directory")));

    dir.write("project/moxel.toml", "[dependencies]\nold = { path = \"x\" }\n");
    ASSERT_TRUE(write_manifest(dir.path() / "project", Manifest{}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "project")) {
        names.push_back(entry.path().filename().string());
    }
    // The whole folder is listed, so a leftover under whatever name would show up as a second
    // entry.
    EXPECT_EQ(names, std::vector<std::string>{"moxel.toml"});
    // The old dependency is gone: a write replaces the full content and does not merge with what
    // was there.
    EXPECT_EQ(read_back(dir.path() / "project/moxel.toml"), "[dependencies]\n");
}

}  // namespace
}  // namespace moxel
