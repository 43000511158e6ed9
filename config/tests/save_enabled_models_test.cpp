/*
 * Checks that saving the chosen models edits the enabledModels key of settings.json and keeps the
 * other keys. A list sets the key, nullopt removes it, and an empty list is stored as []. The
 * existing file has to parse as an object first; otherwise it stays as it was and the error names
 * it.
 */
#include "config/src/save_enabled_models.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/src/fs.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits. If stat fails, the zeroed info gives
// 0, which equals none of the expected modes.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SaveEnabledModels, KeepsOtherKeysAndTheirOrder) {
    testing::TempDir dir;
    const fs::path file = dir.write(
        "settings.json", R"({"theme": "dark", "enabledModels": ["old"], "tools": ["read"]})");
    ASSERT_TRUE(save_enabled_models(dir.path(), std::vector<std::string>{"a/b", "c"}));
    // The file is laid out anew with two-space indents and no final line break, but enabledModels
    // keeps its place between theme and tools.
    EXPECT_EQ(read_file(file),
              "{\n  \"theme\": \"dark\",\n  \"enabledModels\": [\n    \"a/b\",\n    \"c\"\n  ],\n  "
              "\"tools\": [\n"
              "    \"read\"\n  ]\n}");
    ASSERT_TRUE(save_enabled_models(dir.path(), std::nullopt));
    EXPECT_EQ(read_file(file), "{\n  \"theme\": \"dark\",\n  \"tools\": [\n    \"read\"\n  ]\n}");
    // The key was removed by the call before, so it now returns at the end.
    ASSERT_TRUE(save_enabled_models(dir.path(), std::vector<std::string>{}));
    EXPECT_EQ(read_file(file),
              "{\n  \"theme\": \"dark\",\n  \"tools\": [\n    \"read\"\n  ],\n  \"enabledModels\": "
              "[]\n}");
}

TEST(SaveEnabledModels, CreatesPrivateFolderAndFile) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "new" / "cfg";
    // Neither new nor cfg exists yet, so the parent folder has to be created as well.
    ASSERT_TRUE(save_enabled_models(folder, std::vector<std::string>{"m"}));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);
    EXPECT_EQ(read_file(folder / "settings.json"), "{\n  \"enabledModels\": [\n    \"m\"\n  ]\n}");
}

// settings.json linked in from a dotfiles folder: the file there is changed, the link stays.
TEST(SaveEnabledModels, WritesThroughALinkedSettingsFile) {
    testing::TempDir dir;
    const fs::path kept = dir.write("dotfiles/settings.json", R"({"theme": "dark", "tools": []})");
    fs::create_directories(dir.path() / "cfg");
    // The target is relative to cfg, so following the link from the process's current folder would
    // miss it.
    fs::create_symlink("../dotfiles/settings.json", dir.path() / "cfg" / "settings.json");
    ASSERT_TRUE(save_enabled_models(dir.path() / "cfg", std::vector<std::string>{"m"}));
    EXPECT_EQ(fs::read_symlink(dir.path() / "cfg" / "settings.json"), "../dotfiles/settings.json");
    EXPECT_EQ(read_file(kept),
              "{\n  \"theme\": \"dark\",\n  \"tools\": [],\n  \"enabledModels\": [\n    \"m\"\n  "
              "]\n}");
    EXPECT_EQ(mode_of(kept), 0600u);
}

TEST(SaveEnabledModels, NeverReplacesAFileItCannotRead) {
    // Malformed text, two roots that are not objects, and invalid UTF-8: writing over any of them
    // would lose what the user had.
    for (const char* content : {"{ broken", "[1]", "\"x\"", "{\"a\": \"\xff\"}"}) {
        testing::TempDir dir;
        const fs::path file = dir.write("settings.json", content);
        const auto saved = save_enabled_models(dir.path(), std::vector<std::string>{"m"});
        ASSERT_FALSE(saved) << content;
        EXPECT_TRUE(saved.error().starts_with("failed to save models: " + file.string() + ": "))
            << saved.error();
        EXPECT_EQ(read_file(file), content);
    }
}

TEST(SaveEnabledModels, ReportsFolderErrors) {
    testing::TempDir dir;
    dir.write("file", "x");
    // Even removing the key fails when the configuration folder is a regular file, and the message
    // names the settings.json expected below it.
    EXPECT_EQ(save_enabled_models(dir.path() / "file", std::nullopt),
              fail("failed to save models: " + (dir.path() / "file" / "settings.json").string() +
                   ": Not a directory"));
}

}  // namespace
}  // namespace moxel
