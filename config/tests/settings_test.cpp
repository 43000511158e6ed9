/*
 * Checks how the global and the project settings files become one Settings value with warnings.
 * The tests write the files into a temporary folder, read them through the fixture and compare
 * fields and warning lines. A field is judged after merging, and a value that does not fit gives
 * the default, not the other file's value. denyBash and trustedProjects have rules of their own:
 * the first adds up, the second comes from the global file.
 */
#include "config/src/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Keeps the configuration folder cfg and the project folder proj side by side. GoogleTest builds a
// new fixture for each test, so no file carries over; within a test, a file stays until it is
// rewritten, and each read sees both as they are then.
class SettingsFiles : public ::testing::Test {
  protected:
    void global(std::string_view text) { dir_.write("cfg/settings.json", text); }
    void project(std::string_view text) { dir_.write("proj/.moxel/settings.json", text); }
    LoadedSettings read() { return read_settings(dir_.path() / "proj", dir_.path() / "cfg"); }
    std::string global_path() const { return (dir_.path() / "cfg" / "settings.json").string(); }
    std::string project_path() const {
        return (dir_.path() / "proj" / ".moxel" / "settings.json").string();
    }
    std::string warning(std::string_view key, const std::string& file) const {
        return "moxel: ignoring invalid setting '" + std::string(key) + "' in " + file;
    }

    testing::TempDir dir_;
};

TEST_F(SettingsFiles, NoFilesGiveDefaults) {
    // Neither cfg nor proj has been created here, so a missing folder counts as a missing file.
    const LoadedSettings loaded = read();
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_EQ(loaded.settings.compaction, (CompactionSettings{true, 16384, 20000}));
    EXPECT_TRUE(loaded.warnings.empty());
}

TEST_F(SettingsFiles, ObjectsMergeKeyByKey) {
    global(R"({"defaultModel": "m1", "compaction": {"reserveTokens": 1000},
               "mcpServers": {"fs": {"command": "fs-server", "args": ["--root", "/"], "env": {"A": "1", "B": "2"}}},
               "tools": ["read", "bash"], "theme": "dark"})");
    project(R"({"compaction": {"enabled": false},
                "mcpServers": {"fs": {"env": {"B": "3"}}},
                "tools": ["grep"], "theme": null})");
    const LoadedSettings loaded = read();
    EXPECT_TRUE(loaded.warnings.empty());
    const Settings& s = loaded.settings;
    EXPECT_EQ(s.defaultModel, "m1");
    // enabled comes from the project, 1000 from the global file and 20000 from the built-in
    // default.
    EXPECT_EQ(s.compaction, (CompactionSettings{false, 1000, 20000}));
    EXPECT_EQ(s.tools, std::vector<std::string>{"grep"});
    EXPECT_EQ(s.theme, std::nullopt);  // null replaces, then reads as absent
    ASSERT_EQ(s.mcpServers.size(), 1u);
    // The project sets only B, so the command, the arguments and A are still the global ones.
    EXPECT_EQ(s.mcpServers.at("fs"),
              (McpServerConfig{"fs-server", {"--root", "/"}, {{"A", "1"}, {"B", "3"}}}));
    // Overriding one env entry is enough to make the server the project's.
    EXPECT_EQ(loaded.project_mcp_servers, std::set<std::string>{"fs"});
}

TEST_F(SettingsFiles, ProjectMcpServersAreTheEntriesTheProjectFileSets) {
    global(R"({"mcpServers": {"mine": {"command": "a"}}})");
    EXPECT_TRUE(read().project_mcp_servers.empty());
    project(R"({"mcpServers": {"theirs": {"command": "b"}}})");
    const LoadedSettings loaded = read();
    EXPECT_EQ(loaded.settings.mcpServers.size(), 2u);
    // The server "mine" is in the merged map but not in this set, because the project file does
    // not touch it.
    EXPECT_EQ(loaded.project_mcp_servers, std::set<std::string>{"theirs"});
}

TEST_F(SettingsFiles, NullDefaultModelInProjectClearsGlobalOne) {
    global(R"({"defaultModel": "m1", "defaultProvider": "p"})");
    // For an optional field null is a valid way to say absent, while defaultProvider, a key that
    // the project leaves out, keeps its global value.
    project(R"({"defaultModel": null})");
    const Settings s = read().settings;
    EXPECT_EQ(s.defaultModel, std::nullopt);
    EXPECT_EQ(s.defaultProvider, "p");
}

// A file that is there but cannot be read as settings is skipped, and the user is told which
// file and why: its settings are gone otherwise without a trace.
TEST_F(SettingsFiles, AFileThatCannotBeReadIsSkippedWithOneWarning) {
    const struct {
        std::string content;
        std::string why;  // after "moxel: ignoring {path}: "
    } cases[] = {
        {"[1, 2]", "not a JSON object"},
        {"\"text\"", "not a JSON object"},
        {"null", "not a JSON object"},
        {"{\"theme\": \"\xff\"}", "not valid UTF-8"},
        {"{", "[json.exception.parse_error.101] parse error at line 1"},
        {"{} trailing", "[json.exception.parse_error.101] parse error at line 1"},
    };
    for (const auto& c : cases) {
        // The global file is good in each round, so its settings must survive the bad project
        // file.
        global(R"({"defaultModel": "m1", "denyBash": ["rm -rf"]})");
        project(c.content);
        const LoadedSettings loaded = read();
        EXPECT_EQ(loaded.settings.defaultModel, "m1") << c.content;
        EXPECT_EQ(loaded.settings.denyBash, std::vector<std::string>{"rm -rf"}) << c.content;
        ASSERT_EQ(loaded.warnings.size(), 1u) << c.content;
        // Only the start is compared, since the parser's message goes on with further detail.
        EXPECT_TRUE(
            loaded.warnings[0].starts_with("moxel: ignoring " + project_path() + ": " + c.why))
            << loaded.warnings[0];
    }
    global("[]");
    project(R"({"theme": "light"})");
    const LoadedSettings loaded = read();
    EXPECT_EQ(loaded.settings.theme, "light");
    EXPECT_EQ(loaded.warnings,
              std::vector<std::string>{"moxel: ignoring " + global_path() + ": not a JSON object"});
    // A folder in the file's place cannot be read.
    fs::remove(project_path());
    fs::create_directories(project_path());
    global("{}");
    EXPECT_EQ(read().warnings, std::vector<std::string>{"moxel: ignoring " + project_path() +
                                                        ": not a regular file"});
}

// A FIFO would hang a blocking read at every start; it is skipped, and said to be.
TEST_F(SettingsFiles, AFileThatIsNotARegularFileIsSkippedWithAWarning) {
    global(R"({"defaultModel": "m1"})");
    // mkfifo creates no parent folders.
    fs::create_directories(dir_.path() / "proj" / ".moxel");
    ASSERT_EQ(::mkfifo(project_path().c_str(), 0600), 0);
    const LoadedSettings loaded = read();
    EXPECT_EQ(loaded.settings.defaultModel, "m1");
    EXPECT_EQ(loaded.warnings, std::vector<std::string>{"moxel: ignoring " + project_path() +
                                                        ": not a regular file"});
}

TEST_F(SettingsFiles, InvalidFieldTakesItsDefaultAndOthersStand) {
    global(
        R"({"defaultModel": "m1", "denyBash": "rm", "tools": ["read"], "compaction": {"reserveTokens": -5}})");
    const LoadedSettings loaded = read();
    EXPECT_EQ(loaded.settings.defaultModel, "m1");
    EXPECT_EQ(loaded.settings.tools, std::vector<std::string>{"read"});
    EXPECT_TRUE(loaded.settings.denyBash.empty());
    EXPECT_EQ(loaded.settings.compaction, CompactionSettings{});
    // compaction is reported before denyBash although the file has them the other way round. The
    // warning names the top-level key, even where the fault lies in reserveTokens inside it.
    EXPECT_EQ(loaded.warnings, (std::vector<std::string>{warning("compaction", global_path()),
                                                         warning("denyBash", global_path())}));
}

// Each case breaks one field, so exactly one warning is due and the settings equal the defaults.
// null is refused for the fields that are not optional. Token counts must be written as integers,
// so 1.0 fails like 1.5, and 18446744073709551616 is one more than 64 bits can hold. A server
// needs a command, and one bad server costs the whole mcpServers map.
TEST_F(SettingsFiles, TypeRulesOfEachField) {
    const struct {
        const char* json;
        const char* invalid_key;
    } cases[] = {
        {R"({"defaultProvider": 3})", "defaultProvider"},
        {R"({"defaultThinkingLevel": true})", "defaultThinkingLevel"},
        {R"({"tools": ["read", 1]})", "tools"},
        {R"({"tools": "read"})", "tools"},
        {R"({"compaction": null})", "compaction"},
        {R"({"compaction": {"enabled": null}})", "compaction"},
        {R"({"compaction": {"enabled": "yes"}})", "compaction"},
        {R"({"compaction": {"keepRecentTokens": 1.5}})", "compaction"},
        {R"({"compaction": {"keepRecentTokens": 1.0}})", "compaction"},
        {R"({"compaction": {"reserveTokens": 18446744073709551616}})", "compaction"},
        {R"({"denyBash": null})", "denyBash"},
        {R"({"mcpServers": null})", "mcpServers"},
        {R"({"mcpServers": {"x": {"args": []}}})", "mcpServers"},
        {R"({"mcpServers": {"x": {"command": "c", "args": null}}})", "mcpServers"},
        {R"({"mcpServers": {"x": {"command": "c", "env": {"A": 1}}}})", "mcpServers"},
        {R"({"enabledModels": [null]})", "enabledModels"},
        {R"({"treeFilterMode": {}})", "treeFilterMode"},
        {R"({"trustedProjects": ["relative/dir"]})", "trustedProjects"},
        {R"({"trustedProjects": null})", "trustedProjects"},
    };
    for (const auto& c : cases) {
        global(c.json);
        const LoadedSettings loaded = read();
        EXPECT_EQ(loaded.settings, Settings{}) << c.json;
        EXPECT_EQ(loaded.warnings, std::vector<std::string>{warning(c.invalid_key, global_path())})
            << c.json;
    }
}

// The limits of what passes: 0 and 18446744073709551615, the largest 64-bit value, are both valid
// counts. Keys are case-sensitive, so "Theme" is an unknown key and its wrong type goes unnoticed,
// as do extra keys inside compaction or a server.
TEST_F(SettingsFiles, AcceptedValuesAndUnknownKeys) {
    global(
        R"({"compaction": {"enabled": false, "reserveTokens": 0, "keepRecentTokens": 18446744073709551615, "x": 1},
               "Theme": 5, "unknown": [1], "enabledModels": ["a/*", "b"], "treeFilterMode": "all",
               "mcpServers": {"b": {"command": "b"}, "a": {"command": "a", "extra": true}},
               "defaultThinkingLevel": "whatever", "trustedProjects": ["/home/me/work"]})");
    const LoadedSettings loaded = read();
    EXPECT_TRUE(loaded.warnings.empty());
    const Settings& s = loaded.settings;
    EXPECT_EQ(s.compaction, (CompactionSettings{false, 0, 18446744073709551615ull}));
    EXPECT_EQ(s.theme, std::nullopt);
    EXPECT_EQ(s.enabledModels, (std::vector<std::string>{"a/*", "b"}));
    EXPECT_EQ(s.treeFilterMode, "all");
    EXPECT_EQ(s.defaultThinkingLevel, "whatever");
    EXPECT_EQ(s.trustedProjects, std::vector<std::string>{"/home/me/work"});
    ASSERT_EQ(s.mcpServers.size(), 2u);
    // A std::map sorts by name, so "a" comes before "b" whatever the order in the file.
    EXPECT_EQ(s.mcpServers.begin()->first, "a");
}

TEST_F(SettingsFiles, WarningNamesTheFileThatBrokeTheField) {
    // Both files set compaction, so the warning has to name the one that brought the unfit part,
    // not simply the last one that holds the key.
    global(R"({"compaction": {"reserveTokens": 100}})");
    project(R"({"compaction": {"enabled": "no"}})");
    EXPECT_EQ(read().warnings, std::vector<std::string>{warning("compaction", project_path())});

    global(R"({"compaction": {"reserveTokens": "many"}})");
    project(R"({"compaction": {"enabled": false}})");
    EXPECT_EQ(read().warnings, std::vector<std::string>{warning("compaction", global_path())});

    global(R"({"theme": "dark"})");
    project(R"({"theme": 7})");
    const LoadedSettings loaded = read();
    // "dark" does not come back: 7 had already replaced it in the merge, and the unfit result
    // becomes the default.
    EXPECT_EQ(loaded.settings.theme, std::nullopt);
    EXPECT_EQ(loaded.warnings, std::vector<std::string>{warning("theme", project_path())});
}

TEST_F(SettingsFiles, ProjectAddsDenyPatternsButCannotRemoveThem) {
    global(R"({"denyBash": ["rm -rf", "curl"]})");
    project(R"({"denyBash": ["curl", "wget"]})");
    // "curl" is in both lists but appears once, at its global place, and "wget" is appended.
    EXPECT_EQ(read().settings.denyBash, (std::vector<std::string>{"rm -rf", "curl", "wget"}));

    // Under the ordinary merge rule an empty array would replace the global list; here it adds
    // nothing.
    project(R"({"denyBash": []})");
    EXPECT_EQ(read().settings.denyBash, (std::vector<std::string>{"rm -rf", "curl"}));

    project(R"({"denyBash": null})");
    // The project's null is reported, yet the global patterns stay in force instead of giving way
    // to the empty default.
    const LoadedSettings loaded = read();
    EXPECT_EQ(loaded.settings.denyBash, (std::vector<std::string>{"rm -rf", "curl"}));
    EXPECT_EQ(loaded.warnings, std::vector<std::string>{warning("denyBash", project_path())});
}

TEST_F(SettingsFiles, TrustedProjectsComeFromGlobalFileOnly) {
    global(R"({"trustedProjects": ["/a"]})");
    // If these entries counted, "/" would cover every absolute path and the project could declare
    // itself trusted.
    project(R"({"trustedProjects": ["/b", "/"]})");
    EXPECT_EQ(read().settings.trustedProjects, std::vector<std::string>{"/a"});
    global("{}");
    EXPECT_TRUE(read().settings.trustedProjects.empty());
}

TEST(MergeSettingsValue, ReplacesNonObjectsAndKeepsKeyPositions) {
    // The array y is replaced whole, z is appended with its null kept, b turns into an object and
    // c into a number. d ends up last although the overlay has it first, because known keys keep
    // their positions.
    Json accumulator = Json::parse(R"({"a": {"x": 1, "y": [1, 2]}, "b": 1, "c": {"k": 1}})");
    merge_settings_value(
        accumulator, Json::parse(R"({"d": 4, "a": {"y": [3], "z": null}, "b": {"n": 1}, "c": 2})"));
    EXPECT_EQ(accumulator.dump(), R"({"a":{"x":1,"y":[3],"z":null},"b":{"n":1},"c":2,"d":4})");
    Json root = Json::parse(R"({"a": 1})");
    // The rule holds at the root too: an overlay that is not an object replaces everything.
    // read_settings skips a file with such a root, so its settings are not wiped out this way.
    merge_settings_value(root, Json::parse("[1]"));
    EXPECT_EQ(root.dump(), "[1]");
}

}  // namespace
}  // namespace moxel
