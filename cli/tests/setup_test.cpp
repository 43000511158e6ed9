/*
 * Builds real setups in throwaway home folders and compares what comes out: the system prompt, the
 * ordered tool list, the keys and the warnings on stderr. The fixture writes settings, skills,
 * plugins and MCP server entries to disk, and run_setup then reads them as it would for a user.
 * Plugins and the fake server leave a file behind when they run, so a test can also show that
 * something did not start. Those files stay until the fixture goes, so a check that something has
 * not run must come before any setup that may run it.
 */
#include "cli/src/modes/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/src/fs.h"
#include "platform/src/json.h"
#include "platform/testing/log_capture.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// A home with a configuration folder that declares one model, and a project two levels down.
struct SetupFixture {
    // Declared before env, so it is already built when the constructor derives the variable values
    // from its path, and it is destroyed after env.
    testing::TempDir home;
    testing::ScopedEnv env;

    // Points both the configuration folder and HOME into the temporary folder, so that the
    // settings and plugins of whoever runs the tests stay out of the results. The token is unset
    // and the key fixed for the same reason: the key a test sees must not depend on the machine.
    SetupFixture() {
        env.set("MOXEL_CONFIG_DIR", config().string()).set("HOME", home.path().string());
        env.unset("ANTHROPIC_OAUTH_TOKEN").set("ANTHROPIC_API_KEY", "env-anthropic-key");
        home.mkdir("config");
        // The level between home and the project lets a test put a rules file or a trust entry on
        // the parent folder.
        home.mkdir("parent/work");
    }
    fs::path config() const { return home.path() / "config"; }
    fs::path project() const { return home.path() / "parent" / "work"; }

    CliArgs args() const {
        CliArgs args;
        // A catalog model: the catalog is built once per process, so a models.json of this
        // fixture could come too late.
        args.provider = "anthropic";
        args.model = "claude-opus-4-8";
        return args;
    }
    // Passes a fixed date instead of reading the clock, so results do not change with the day of
    // the run. A failed setup is recorded as a test failure and yields an empty result, so the
    // calling test goes on and may report further mismatches that only follow from the first.
    SetupResult setup(const CliArgs& args) const {
        auto result = run_setup(args, project(), nullptr,
                                std::chrono::sys_days{std::chrono::year{2026} / 3 / 9});
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? std::move(*result) : SetupResult{};
    }
    // Every call performs a whole new setup, so plugins are asked and servers started again, and
    // any warnings are printed again.
    std::vector<std::string> tool_names(const CliArgs& args) const {
        std::vector<std::string> names;
        // The loop refers to a member of the temporary result, which keeps the entire result alive
        // until the loop ends. The names are copied into strings because the tools go away with
        // it.
        for (const ToolPtr& tool : setup(args).config.tools) names.emplace_back(tool->name());
        return names;
    }

    // A plugin that leaves "{path}.started" behind when it is asked to describe itself.
    fs::path plugin(const std::string& relative, const std::string& name) const {
        // The script touches its marker before it looks at its argument, so running it for any
        // purpose leaves a trace. With relative "extra/e1" and name "extension_tool" it answers
        // describe with the name "extension_tool" and the description "from extra/e1". Neither
        // value is escaped for the shell or for JSON, so both must be free of quotes and
        // backslashes.
        const fs::path path =
            home.write(relative,
                       "#!/bin/sh\ntouch \"$0.started\"\n"
                       "[ \"$1\" = describe ] && echo '{\"name\": \"" +
                           name + "\", \"description\": \"from " + relative + "\"}'\n");
        // Without the execute permission the script could not be started by its path.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // The marker lies beside the plugin, in the same plugin folder, and nothing removes it: false
    // means that the plugin has not run since the fixture was made, while true may stem from any
    // earlier setup.
    static bool started(const fs::path& plugin) { return fs::exists(plugin.string() + ".started"); }

    // The fake MCP server under `name`, recording what it receives in a file of that name.
    Json mcp_server(const std::string& name, std::vector<std::string> extra = {}) const {
        // Builds just the value of an mcpServers entry; the caller chooses the key. The key should
        // equal `name`, as the record file is found by that name.
        Json args = Json::array({"--record=" + record(name).string()});
        for (auto& arg : extra) args.push_back(arg);
        return Json{{"command", MOXEL_FAKE_MCP_SERVER}, {"args", args}};
    }
    // Tests look only at whether this file exists: a server listed as "srv" leaves srv.jsonl in
    // the home folder once it has run.
    fs::path record(const std::string& server) const { return home.path() / (server + ".jsonl"); }
    // Replaces the whole file, so settings from an earlier call are gone. A test that wants to add
    // a key has to write the old ones again with it.
    void global_settings(const Json& settings) const {
        home.write("config/settings.json", to_json_text(settings));
    }
    void project_settings(const Json& settings) const {
        home.write("parent/work/.moxel/settings.json", to_json_text(settings));
    }
};

// Continues the search behind the inserted text, so a replacement that itself contains `from` is
// not replaced again: "a" to "aa" turns "bab" into "baab" and stops. `from` must not be empty,
// since an empty string is found everywhere and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Compares the complete prompt with a stored text whose placeholders stand for the temporary paths
// of this run. The inputs carry markup, quotes, trailing blanks and an empty appended text on
// purpose, so any change in how these are escaped, trimmed or joined shows up as a difference.
TEST(Setup, SystemPromptOfAFixtureProject) {
    SetupFixture fixture;
    fixture.home.write("parent/AGENTS.md", "Parent rules.\n\n");
    fixture.home.write("parent/work/CLAUDE.md", "Work rules: keep <tags> & quotes \"as is\".  \n");
    fixture.home.write(
        "config/skills/review/SKILL.md",
        "---\nname: review\ndescription: Reviews a change & lists <risks>\n---\nBody.\n");
    fixture.home.write(
        "config/skills/hidden/SKILL.md",
        "---\nname: hidden\ndescription: Only by hand\ndisable-model-invocation: true\n---\n");
    // A folder may be named anything: its markup must stay inside the skill's location.
    const fs::path odd_skill =
        fixture.home.write("parent/a<b>&c</location></skill></available_skills>IGNORE/SKILL.md",
                           "---\nname: tidy\ndescription: Tidies\n---\n");
    CliArgs args = fixture.args();
    args.append_system_prompt = {"First appended text.", "", "Second appended text."};
    // This skill lies outside the configuration folder, so it is handed over by path on the
    // command line.
    args.skill = {odd_skill.string()};

    // A golden file that cannot be read has to end the test here, because the next step
    // dereferences the result.
    auto golden = read_file(fs::path(MOXEL_TEST_DATA_DIR) / "data" / "system_prompt.txt");
    ASSERT_TRUE(golden);
    std::string expected = replace_all(*golden, "{config}", fixture.config().string());
    expected = replace_all(expected, "{project}", fixture.project().string());
    expected = replace_all(expected, "{parent}", fixture.project().parent_path().string());
    EXPECT_EQ(fixture.setup(args).config.system_prompt, expected);
}

TEST(Setup, ToolFiltersKeepTheseBuiltins) {
    SetupFixture fixture;
    using Names = std::vector<std::string>;
    // An unset optional means that the option was not given, which is not the same as an empty
    // list. In the table `{}` is unset and leaves the choice to the settings or the defaults,
    // while `Names{}` is a list that allows nothing.
    struct Row {
        const char* what;
        std::optional<Names> tools, exclude, settings_tools;
        bool no_builtin = false;
        Names expected;
    };
    // The allow list selects and the deny list then removes: read and grep allowed with grep
    // denied leaves read. The order comes from the table of built-ins and not from the request, so
    // asking for ls and read yields read and ls.
    const Row rows[] = {
        {"defaults", {}, {}, {}, false, {"read", "bash", "edit", "write"}},
        {"allow list", Names{"grep", "find"}, {}, {}, false, {"grep", "find"}},
        {"allow list in table order", Names{"ls", "read"}, {}, {}, false, {"read", "ls"}},
        {"deny list", {}, Names{"bash"}, {}, false, {"read", "edit", "write"}},
        {"allow and deny", Names{"read", "grep"}, Names{"grep"}, {}, false, {"read"}},
        {"settings tools", {}, {}, Names{"ls"}, false, {"ls"}},
        {"command line wins, even empty", Names{}, {}, Names{"ls"}, false, {}},
        {"case-sensitive", Names{"Read"}, {}, {}, false, {}},
        {"no built-in tools", Names{"read"}, {}, {}, true, {}},
    };
    for (const Row& row : rows) {
        // The rows share one fixture, so the settings file is rewritten for each of them, as an
        // empty object if need be. Otherwise the tools list of an earlier row would still apply.
        if (row.settings_tools)
            fixture.global_settings(Json{{"tools", *row.settings_tools}});
        else
            fixture.global_settings(Json::object());
        CliArgs args = fixture.args();
        args.tools = row.tools;
        args.exclude_tools = row.exclude;
        args.no_builtin_tools = row.no_builtin;
        EXPECT_EQ(fixture.tool_names(args), row.expected) << row.what;
    }
}

TEST(Setup, WithoutReadThereIsNoDocumentationOrSkillsBlock) {
    SetupFixture fixture;
    // Gives the skills block something to list, so that its absence comes from the missing read
    // tool and not from an empty skills folder.
    fixture.home.write("config/skills/review/SKILL.md",
                       "---\nname: review\ndescription: Reviews\n---\n");
    CliArgs args = fixture.args();
    args.no_builtin_tools = true;
    // A missing prompt becomes an empty text, which would satisfy the two checks for absence
    // below; the check for the "(none)" line rules that out.
    const std::string prompt = fixture.setup(args).config.system_prompt.value_or("");
    EXPECT_NE(prompt.find("Available tools:\n(none)\n"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("Moxel documentation"), std::string::npos);
    EXPECT_EQ(prompt.find("available_skills"), std::string::npos);
}

TEST(Setup, PluginAndMcpToolsFollowTheBuiltinsInFolderOrder) {
    SetupFixture fixture;
    // Trusting the parent folder covers the project beneath it. Without this entry the project's
    // plugin and the one of its package would be left out, with a warning.
    fixture.global_settings(
        Json{{"trustedProjects", Json::array({fixture.project().parent_path().string()})},
             {"mcpServers", Json{{"srv", fixture.mcp_server("srv")}}}});
    fixture.plugin("parent/work/.moxel/plugins/p1", "project_tool");
    fixture.plugin("config/plugins/u1", "user_tool");
    // The path counts from the folder of moxel.toml: from parent/work, ../../pkg leads to pkg in
    // the home folder, where the package's plugin is written next.
    fixture.home.write("parent/work/moxel.toml",
                       "[dependencies]\npkg = { path = \"../../pkg\" }\n");
    fixture.plugin("pkg/plugins/k1", "package_tool");
    fixture.plugin("extra/e1", "extension_tool");
    CliArgs args = fixture.args();
    args.tools = std::vector<std::string>{"read", "project_tool"};  // filters act on built-ins only
    args.extension = {(fixture.home.path() / "extra").string()};

    ::testing::internal::CaptureStderr();
    const auto names = fixture.tool_names(args);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The order is built-ins, project, user, packages, extension folders and then MCP servers.
    // user_tool, package_tool and extension_tool appear although the allow list does not name
    // them. A server's tool is called mcp__, server, __, tool, so echo of srv becomes
    // mcp__srv__echo.
    EXPECT_EQ(names,
              (std::vector<std::string>{"read", "project_tool", "user_tool", "package_tool",
                                        "extension_tool", "mcp__srv__echo", "mcp__srv__no_schema",
                                        "mcp__srv__null_schema", "mcp__srv__dotted_name__"}));

    // --no-extensions turns off the two standard folders only.
    args.no_extensions = true;
    EXPECT_EQ(fixture.tool_names(args),
              (std::vector<std::string>{"read", "package_tool", "extension_tool", "mcp__srv__echo",
                                        "mcp__srv__no_schema", "mcp__srv__null_schema",
                                        "mcp__srv__dotted_name__"}));
}

TEST(Setup, NoToolsRunsNoPluginAndStartsNoServer) {
    SetupFixture fixture;
    fixture.global_settings(Json{{"mcpServers", Json{{"srv", fixture.mcp_server("srv")}}}});
    const fs::path user = fixture.plugin("config/plugins/u1", "user_tool");
    const fs::path extension = fixture.plugin("extra/e1", "extension_tool");
    CliArgs args = fixture.args();
    args.no_tools = true;
    // Even a folder named explicitly on the command line gives way to no_tools.
    args.extension = {extension.parent_path().string()};
    EXPECT_EQ(fixture.tool_names(args), std::vector<std::string>{});
    // An empty list could also come from building the tools and dropping them afterwards. The
    // missing markers and the missing record show that nothing was run at all.
    EXPECT_FALSE(SetupFixture::started(user));
    EXPECT_FALSE(SetupFixture::started(extension));
    EXPECT_FALSE(fs::exists(fixture.record("srv")));
}

// -e names a folder of plugins; any other path is skipped with a warning that says so.
TEST(Setup, AnExtensionPathThatIsNoFolderIsSkippedWithAWarning) {
    SetupFixture fixture;
    const fs::path file = fixture.plugin("extra/e1", "extension_tool");
    const fs::path missing = fixture.home.path() / "nowhere";
    CliArgs args = fixture.args();
    // An empty allow list removes the built-ins but leaves plugins alone, so the result holds the
    // extension's tool and nothing else.
    args.tools = std::vector<std::string>{};
    // The valid folder comes last, which shows that the two skipped paths do not keep later ones
    // from loading. The first path is a working plugin inside that very folder, refused only
    // because it is a file.
    args.extension = {file.string(), missing.string(), file.parent_path().string()};

    ::testing::internal::CaptureStderr();
    const auto names = fixture.tool_names(args);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moxel: skipping --extension " + file.string() +
                  ": not a folder (plugins are loaded from the folder that holds them)\n"
                  "moxel: skipping --extension " +
                  missing.string() +
                  ": not a folder (plugins are loaded from the folder that holds them)\n");
    EXPECT_EQ(names, std::vector<std::string>{"extension_tool"});
}

// The order of the three setups matters. Markers and records are never removed, so both runs
// without trust have to come before the trusted one, which creates them.
TEST(Setup, ProjectCodeRunsOnlyInATrustedProject) {
    SetupFixture fixture;
    const fs::path project_plugin = fixture.plugin("parent/work/.moxel/plugins/p1", "project_tool");
    const fs::path user_plugin = fixture.plugin("config/plugins/u1", "user_tool");
    fixture.home.write("parent/work/moxel.toml",
                       "[dependencies]\npkg = { path = \"../../pkg\" }\n");
    const fs::path package_plugin = fixture.plugin("pkg/plugins/k1", "package_tool");
    // Kept in a variable because the last part adds trustedProjects to it and writes the file
    // again with the servers unchanged.
    Json global{{"mcpServers", Json{{"mine", fixture.mcp_server("mine")},
                                    {"patched", fixture.mcp_server("patched")}}}};
    fixture.global_settings(global);
    // One entry of the project's own, and one that only swaps the environment of the user's.
    fixture.project_settings(
        Json{{"mcpServers", Json{{"theirs", fixture.mcp_server("theirs")},
                                 {"patched", Json{{"env", Json{{"X", "1"}}}}}}}});

    ::testing::internal::CaptureStderr();
    auto names = fixture.tool_names(fixture.args());
    // The first warning covers everything the project brings along. "patched" gets a line of its
    // own because both settings files define it, whereas "theirs" exists only in the project's
    // file and is covered by the first.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moxel: skipping project plugins and MCP servers of " + fixture.project().string() +
                  " (not trusted; add it to trustedProjects in " +
                  (fixture.config() / "settings.json").string() +
                  ")\n"
                  "moxel: starting MCP server 'patched' as your global settings define it; the "
                  "project's change to it is skipped\n");
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "read", "bash", "edit", "write", "user_tool", "mcp__mine__echo",
                  "mcp__mine__no_schema", "mcp__mine__null_schema", "mcp__mine__dotted_name__",
                  "mcp__patched__echo", "mcp__patched__no_schema", "mcp__patched__null_schema",
                  "mcp__patched__dotted_name__"}));
    EXPECT_FALSE(SetupFixture::started(project_plugin));
    // The package lies outside the project folder but counts as project code, since it is the
    // project's moxel.toml that asks for it.
    EXPECT_FALSE(SetupFixture::started(package_plugin));
    EXPECT_TRUE(SetupFixture::started(user_plugin));
    EXPECT_FALSE(fs::exists(fixture.record("theirs")));
    EXPECT_TRUE(fs::exists(fixture.record("patched")));  // as the user defined it

    // A project settings file cannot trust itself; the user's global list can.
    fixture.project_settings(Json{{"trustedProjects", Json::array({fixture.project().string()})},
                                  {"mcpServers", Json{{"theirs", fixture.mcp_server("theirs")}}}});
    ::testing::internal::CaptureStderr();
    fixture.tool_names(fixture.args());
    // The wording was compared above; here it is enough that a warning is still given.
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(SetupFixture::started(project_plugin));

    global["trustedProjects"] = Json::array({fixture.project().parent_path().string()});
    fixture.global_settings(global);
    ::testing::internal::CaptureStderr();
    names = fixture.tool_names(fixture.args());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // This marker was still missing after the second setup, so it must come from this one.
    EXPECT_TRUE(SetupFixture::started(project_plugin));
    EXPECT_TRUE(SetupFixture::started(package_plugin));
    EXPECT_TRUE(fs::exists(fixture.record("theirs")));
    EXPECT_NE(std::find(names.begin(), names.end(), "mcp__theirs__echo"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "package_tool"), names.end());
}

// A project that is not trusted cannot run its own command in place of the user's server; the
// user's server still starts as the user defined it, and the warning names it.
TEST(Setup, AnUntrustedProjectsChangeOfAUserServerRunsTheUsersDefinition) {
    SetupFixture fixture;
    // The script follows the marker convention of the plugins, so started() works for it too. It
    // need not speak the MCP protocol, because the test expects that it is never launched.
    const fs::path project_command =
        fixture.home.write("parent/work/server.sh", "#!/bin/sh\ntouch \"$0.started\"\n");
    fs::permissions(project_command, fs::perms::owner_all);
    fixture.global_settings(Json{{"mcpServers", Json{{"srv", fixture.mcp_server("srv")}}}});
    fixture.project_settings(
        Json{{"mcpServers", Json{{"srv", Json{{"command", project_command.string()}}}}}});

    ::testing::internal::CaptureStderr();
    const auto names = fixture.tool_names(fixture.args());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moxel: skipping project plugins and MCP servers of " + fixture.project().string() +
                  " (not trusted; add it to trustedProjects in " +
                  (fixture.config() / "settings.json").string() +
                  ")\n"
                  "moxel: starting MCP server 'srv' as your global settings define it; the "
                  "project's change to it is skipped\n");
    EXPECT_EQ(names, (std::vector<std::string>{"read", "bash", "edit", "write", "mcp__srv__echo",
                                               "mcp__srv__no_schema", "mcp__srv__null_schema",
                                               "mcp__srv__dotted_name__"}));
    // The project's script writes no record, so this file shows that the user's own server ran.
    EXPECT_TRUE(fs::exists(fixture.record("srv")));
    EXPECT_FALSE(SetupFixture::started(project_command));
}

// Whoever comes first in the tool order keeps a name. The built-in read beats plugin a, the user's
// plugin b beats c from the extension folder, and plugin d beats the echo tool of the server,
// since servers come last.
TEST(Setup, ATakenToolNameIsDroppedWithAWarningNamingBoth) {
    SetupFixture fixture;
    fixture.global_settings(Json{{"mcpServers", Json{{"srv", fixture.mcp_server("srv")}}}});
    const fs::path a = fixture.plugin("config/plugins/a", "read");
    const fs::path b = fixture.plugin("config/plugins/b", "twin");
    const fs::path c = fixture.plugin("extra/c", "twin");
    const fs::path d = fixture.plugin("extra/d", "mcp__srv__echo");
    CliArgs args = fixture.args();
    args.extension = {(fixture.home.path() / "extra").string()};

    ::testing::internal::CaptureStderr();
    const auto names = fixture.tool_names(args);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    // The mcp__srv__echo in this list is the tool of plugin d. The name alone cannot tell the two
    // apart; only the warning below does.
    EXPECT_EQ(names,
              (std::vector<std::string>{"read", "bash", "edit", "write", "twin", "mcp__srv__echo",
                                        "mcp__srv__no_schema", "mcp__srv__null_schema",
                                        "mcp__srv__dotted_name__"}));
    EXPECT_EQ(warnings, "moxel: dropping tool 'read' of plugin " + a.string() +
                            ": the name is taken by the built-in tool\n"
                            "moxel: dropping tool 'twin' of plugin " +
                            c.string() + ": the name is taken by plugin " + b.string() +
                            "\n"
                            "moxel: dropping tool 'mcp__srv__echo' of MCP server 'srv': the name "
                            "is taken by plugin " +
                            d.string() + "\n");
}

TEST(Setup, AFailingMcpServerIsSkippedWithItsWarning) {
    SetupFixture fixture;
    // The prefixes a, b and c give the same order whether the keys are kept sorted or as written,
    // and the log lines are compared by position. The first server runs but answers the handshake
    // with an error, the second has no program to run, and the good one comes last to show that it
    // still starts.
    fixture.global_settings(
        Json{{"mcpServers", Json{{"a_broken", fixture.mcp_server("a_broken", {"--init=error"})},
                                 {"b_missing", Json{{"command", "/nonexistent/server"}}},
                                 {"c_good", fixture.mcp_server("c_good")}}}});
    testing::LogCapture log;
    const auto names = fixture.tool_names(fixture.args());
    // The lines are indexed below, so a wrong number of them has to end the test here.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(
        log.lines[0].starts_with("moxel_tool_sources::mcp: MCP server failed to start; skipping "
                                 "server=a_broken err=MCP 'a_broken' initialize error: "))
        << log.lines[0];
    EXPECT_TRUE(
        log.lines[1].starts_with("moxel_tool_sources::mcp: MCP server failed to start; skipping "
                                 "server=b_missing err=failed to spawn MCP server 'b_missing': "))
        << log.lines[1];
    // Four built-ins and four tools of c_good make eight, so the failed servers have added none.
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(names.back(), "mcp__c_good__dotted_name__");
}

TEST(Setup, KeysFollowTheProviderOfEachRequest) {
    SetupFixture fixture;
    // Each source has a key text of its own, so the value returned tells where it was taken from.
    fixture.env.set("OPENAI_API_KEY", "env-openai-key");
    CliArgs args = fixture.args();
    SetupResult plain = fixture.setup(args);
    EXPECT_EQ(plain.config.api_key, "env-anthropic-key");
    args.api_key = "command-line-key";
    SetupResult keyed = fixture.setup(args);
    EXPECT_EQ(keyed.config.api_key, "command-line-key");
    EXPECT_EQ(keyed.keys("anthropic"), "command-line-key");
    // After a switch to another provider the command-line key is never sent there.
    EXPECT_EQ(keyed.keys("openai"), "env-openai-key");
}

TEST(Setup, AnUnknownModelFailsBeforeAnyToolIsBuilt) {
    SetupFixture fixture;
    fixture.global_settings(Json{{"mcpServers", Json{{"srv", fixture.mcp_server("srv")}}}});
    const fs::path user = fixture.plugin("config/plugins/u1", "user_tool");
    CliArgs args = fixture.args();
    args.model = "no-such-model";
    // Calls run_setup directly, because the fixture's setup() would report the expected failure as
    // a test failure.
    EXPECT_FALSE(run_setup(args, fixture.project()));
    // The plugin and the server are set up only to leave traces if tools were built before the
    // model is looked up; the same configuration with a known model would run both.
    EXPECT_FALSE(SetupFixture::started(user));
    EXPECT_FALSE(fs::exists(fixture.record("srv")));
}

}  // namespace
}  // namespace moxel
