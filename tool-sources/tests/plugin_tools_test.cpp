/*
 * Runs plugins as real processes: the tests write small shell scripts into a temporary folder and
 * check what the loader and the caller make of them. describe_plugin starts a script with the
 * argument `describe` and builds a PluginTool from the JSON it prints, load_plugin_dir does the
 * same for a whole folder, and run_plugin_call starts the script again to answer a call. Scripts
 * leave evidence such as process ids, received arguments or byte counts in files named after $0,
 * which a test reads back once the call has returned.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/log.h"
#include "platform/testing/temp_dir.h"
#include "tool-sources/src/plugins/plugin_dir.h"
#include "tool-sources/src/plugins/plugin_tool.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A plugin that prints `describe` for "describe" and runs `call` (shell) for "call".
std::string plugin_script(std::string_view describe, std::string_view call = "cat >/dev/null") {
    // The quoted heredoc marker stops the shell from expanding `$` or backslashes, so `describe`
    // reaches stdout byte for byte, plus a newline. It must not hold a line that reads MOXEL_EOF,
    // which would end the text early.
    std::string script = "#!/bin/sh\nif [ \"$1\" = describe ]; then\ncat <<'MOXEL_EOF'\n";
    script += describe;
    script += "\nMOXEL_EOF\nexit 0\nfi\n";
    // Reached for any first argument other than `describe`, because that branch exits first. The
    // default reads stdin to its end and prints nothing.
    script += call;
    script += "\n";
    return script;
}

fs::path write_executable(const TempDir& dir, std::string_view relative, std::string_view text) {
    fs::path path = dir.write(relative, text);
    // The mode becomes 0750. `replace` drops whatever bits the file was created with, so the
    // result does not depend on the umask.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    return path;
}

// A file that cannot be opened gives an empty string rather than an error; the time limit test
// relies on that for a pid file that may not exist.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The script is stored as "plugin", so "$0.args" in `call` ends up as plugin.args in the same
// folder, and it is named "tester", which the error texts repeat. EXPECT is used because ASSERT
// macros need a function that returns void.
std::shared_ptr<PluginTool> plugin_with_call(const TempDir& dir, std::string_view call) {
    auto path = write_executable(dir, "plugin", plugin_script(R"({"name":"tester"})", call));
    auto tool = describe_plugin(path);
    EXPECT_TRUE(tool);
    return tool;
}

// Folds success and failure into one string, so that a single EXPECT_EQ also shows the error text
// when a call fails unexpectedly.
std::string call_text(const Result<ToolResult>& result) {
    if (!result) return "error: " + result.error();
    if (result->content.size() != 1 || !result->content[0].as_text()) return "not one text block";
    return result->content[0].as_text()->text.str();
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The line reads "pid (command) state ...", and the command may itself hold blanks and
    // parentheses. Searching from the end is what finds the right one: in "42 (a) b) Z 1" the
    // state is two characters after the last ")".
    auto state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z';
}

// A killed process ends a moment after the signal: give it that moment (bounded).
bool process_ends(pid_t pid) {
    // At most 1000 waits of 10 ms, so about 10 seconds. The check after the loop decides, which
    // also covers a process that ended during the last wait.
    for (int i = 0; i < 1000 && !process_gone(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return process_gone(pid);
}

TEST(PluginDescribe, ReadsNameDescriptionAndParameters) {
    struct Case {
        std::string describe;
        std::string expected;  // "name|description|parameters", or "" when skipped
    };
    // Default parameters are filled in only when the key is missing; an explicit null or an array
    // is kept as it is. A description that is not a string becomes empty, while a missing, empty
    // or non-string name drops the plugin. Names may have 64 characters but not 65, and a second
    // JSON value after the first spoils the whole output.
    const Case cases[] = {
        {R"({"name":"only"})", R"(only||{"type":"object","properties":{}})"},
        {R"({"name":"full","description":"Does it","parameters":{"type":"object","required":["a"]},"extra":1})",
         R"(full|Does it|{"type":"object","required":["a"]})"},
        {R"({"name":"nullparams","parameters":null})", "nullparams||null"},
        {R"({"name":"oddparams","parameters":[1]})", "oddparams||[1]"},
        {R"({"name":"numdesc","description":5})", R"(numdesc||{"type":"object","properties":{}})"},
        {"\n  {\"name\":\"blanks\"}  \n", R"(blanks||{"type":"object","properties":{}})"},
        {R"({"name":""})", ""},
        {R"({"name":5})", ""},
        {R"({"description":"no name"})", ""},
        {R"(["name"])", ""},
        {"not json", ""},
        {R"({"name":"two"} {"name":"docs"})", ""},
        {R"({"name":"has space"})", ""},
        {R"({"name":"dotted.name"})", ""},
        {"{\"name\":\"" + std::string(65, 'n') + "\"}", ""},
        {"{\"name\":\"" + std::string(64, 'n') + "\"}",
         std::string(64, 'n') + R"(||{"type":"object","properties":{}})"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto tool = describe_plugin(write_executable(dir, "p", plugin_script(c.describe)));
        // Stays empty for a skipped plugin. A plugin that was accepted has at least the two bars,
        // so it can never match a row that expects "".
        std::string got;
        if (tool) {
            got = std::string(tool->name()) + "|" + std::string(tool->description()) + "|" +
                  to_json_text(tool->parameters());
        }
        EXPECT_EQ(got, c.expected) << c.describe;
    }
}

// The first two scripts print a good description before they fail, so only the way they end can be
// the reason for skipping them.
TEST(PluginDescribe, FailingSlowOrVerbosePluginsAreSkipped) {
    TempDir dir;
    EXPECT_FALSE(describe_plugin(
        write_executable(dir, "exit1", "#!/bin/sh\necho '{\"name\":\"x\"}'\nexit 1\n")));
    EXPECT_FALSE(describe_plugin(
        write_executable(dir, "killed", "#!/bin/sh\necho '{\"name\":\"x\"}'\nkill -9 $$\n")));
    EXPECT_FALSE(describe_plugin(dir.path() / "missing"));
    // The shell's printf turns \377 into the byte 0xFF, which never occurs in UTF-8. Describing is
    // strict here, whereas the output of a call is repaired with U+FFFD.
    EXPECT_FALSE(describe_plugin(
        write_executable(dir, "badutf8", "#!/bin/sh\nprintf '{\"name\":\"x\\377\"}'\n")));
    // More than 1 MiB on stdout.
    EXPECT_FALSE(describe_plugin(
        write_executable(dir, "verbose",
                         "#!/bin/sh\nprintf '{\"name\":\"x\",\"description\":\"'\nhead -c 1100000 "
                         "/dev/zero | tr '\\0' a\nprintf '\"}'\n")));
    // Past the time limit; its background child goes with it.
    auto slow =
        write_executable(dir, "slow", "#!/bin/sh\nsleep 1000 &\necho $! > \"$0.pid\"\nwait\n");
    // The script waits for a child that sleeps 1000 seconds, so it cannot end by itself within the
    // limit of one second.
    EXPECT_FALSE(describe_plugin(slow, std::chrono::milliseconds(1000)));
    const std::string sleeper = read_file(dir.path() / "slow.pid");  // empty if never got there
    if (!sleeper.empty()) {
        EXPECT_TRUE(process_ends(std::stoi(sleeper)));
    }
    // stderr is discarded, however much there is.
    auto noisy = describe_plugin(write_executable(
        dir, "noisy", "#!/bin/sh\nhead -c 2000000 /dev/zero >&2\necho '{\"name\":\"noisy\"}'\n"));
    ASSERT_TRUE(noisy);
    EXPECT_EQ(noisy->name(), "noisy");
}

TEST(PluginDescribe, AnInvalidNameIsLoggedAsAWarning) {
    std::vector<std::string> lines;
    // Flattens each record into one line, target and message first and then the fields in their
    // order, so that the whole record can be compared as text.
    install_logger(
        LogFilter({LogDirective{"", LogLevel::warn, false}}), [&](const LogRecord& record) {
            std::string line = std::string(record.target) + ": " + std::string(record.message);
            for (const LogField& field : record.fields) {
                line += " " + std::string(field.name) + "=" + std::string(field.value);
            }
            lines.push_back(line);
        });
    TempDir dir;
    auto path = write_executable(dir, "p", plugin_script(R"({"name":"bad name"})"));
    EXPECT_FALSE(describe_plugin(path));
    // The installed callback holds a reference to the local `lines`, so it has to go before the
    // function returns. The ASSERT below can return early, which is why this comes first.
    install_logger(LogFilter(), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "moxel_tool_sources::plugins: plugin tool name is not valid; skipping path=" +
                  path.native() + " name=bad name");
}

TEST(PluginDir, TakesExecutableRegularFilesAndLinksToThem) {
    TempDir dir;
    const fs::path folder = dir.mkdir("plugins");
    // A valid plugin in all but the execute permission, so that nothing else can explain why it is
    // skipped.
    dir.write("plugins/not_executable", plugin_script(R"({"name":"not_executable"})"));
    dir.mkdir("plugins/a_folder");
    auto target = write_executable(dir, "elsewhere/linked", plugin_script(R"({"name":"linked"})"));
    // The target lies outside the scanned folder, so "linked" can only be found through the link.
    fs::create_symlink(target, folder / "link");
    fs::create_symlink(dir.path() / "nowhere", folder / "dangling");
    write_executable(dir, "plugins/.hidden", plugin_script(R"({"name":"hidden"})"));

    std::vector<ToolPtr> tools;
    std::set<std::string> taken;
    load_plugin_dir(folder, tools, taken);
    std::set<std::string> names;
    for (const ToolPtr& tool : tools) names.insert(std::string(tool->name()));
    EXPECT_EQ(names, (std::set<std::string>{"linked", "hidden"}));
    // The loader records the name of each tool it adds; later folders are checked against this
    // set.
    EXPECT_EQ(taken, names);
    for (const ToolPtr& tool : tools) {
        // A cast to a reference throws when the type is wrong, so any other kind of tool fails the
        // test here.
        const auto& plugin = dynamic_cast<const PluginTool&>(*tool);
        // The path as the scan built it, not resolved.
        EXPECT_EQ(plugin.path(), folder / (tool->name() == "linked" ? "link" : ".hidden"));
    }
}

TEST(PluginDir, TheFirstPluginOfANameWins) {
    TempDir dir;
    const fs::path project = dir.mkdir("project");
    const fs::path user = dir.mkdir("user");
    write_executable(dir, "project/same",
                     plugin_script(R"({"name":"same","description":"project"})"));
    write_executable(dir, "user/same", plugin_script(R"({"name":"same","description":"user"})"));
    write_executable(dir, "user/other", plugin_script(R"({"name":"other"})"));
    // twin_b is written before twin_a, yet "a" is expected to win: the file name decides within a
    // folder, not the time of creation.
    write_executable(dir, "project/twin_b", plugin_script(R"({"name":"twin","description":"b"})"));
    write_executable(dir, "project/twin_a", plugin_script(R"({"name":"twin","description":"a"})"));

    // A built-in tool of the same name is not in the set: the plugin joins it.
    std::vector<ToolPtr> tools;
    // Shared by the calls below, which makes their order matter: the project folder claims "same"
    // first, so the user's plugin of that name is left out.
    std::set<std::string> taken;
    write_executable(dir, "user/read", plugin_script(R"({"name":"read"})"));
    load_plugin_dir(project, tools, taken);
    load_plugin_dir(user, tools, taken);
    // A folder that does not exist, and in the next call a path that is no folder, add nothing and
    // leave the earlier tools alone.
    load_plugin_dir(dir.path() / "missing", tools, taken);
    load_plugin_dir(project / "same", tools, taken);  // a file, not a folder

    std::map<std::string, std::string> descriptions;
    for (const ToolPtr& tool : tools) {
        // The map would silently drop a repeated name; checking `second` turns a duplicate tool
        // into a failure.
        EXPECT_TRUE(descriptions.emplace(tool->name(), tool->description()).second) << tool->name();
    }
    EXPECT_EQ(descriptions, (std::map<std::string, std::string>{
                                {"same", "project"}, {"twin", "a"}, {"other", ""}, {"read", ""}}));
}

// Within one folder the plugins are taken in the byte order of their file names, whatever order
// they were made in and the file system lists them in: capitals before small letters, no locale.
TEST(PluginDir, OneFoldersPluginsAreTakenInByteOrderOfTheirNames) {
    // "_" is 0x5F, between "B" (0x42) and "a" (0x61). The last name is "ä" in UTF-8, whose first
    // byte 0xC3 sorts after all ASCII only if bytes are compared as unsigned values.
    const std::vector<std::string> in_byte_order = {"A", "B", "_", "a", "a0", "b", "\xC3\xA4"};
    for (const bool reversed : {false, true}) {
        std::vector<std::string> created = in_byte_order;
        if (reversed) std::ranges::reverse(created);
        // Keeps both creation orders unsorted. The forward one becomes a, a0, b, ä, A, B, _ and
        // the reversed one a, _, B, A, ä, b, a0.
        std::ranges::rotate(created, created.begin() + 3);
        TempDir dir;
        const fs::path folder = dir.mkdir("plugins");
        for (std::size_t i = 0; i < created.size(); ++i) {
            // The number gives each tool a name of its own, so none is dropped as a duplicate, and
            // the description carries the file name for the comparison below.
            write_executable(dir, "plugins/" + created[i],
                             plugin_script(R"({"name":"tool)" + std::to_string(i) +
                                           R"(","description":")" + created[i] + "\"}"));
        }
        std::vector<ToolPtr> tools;
        std::set<std::string> taken;
        load_plugin_dir(folder, tools, taken);
        std::vector<std::string> order;
        for (const ToolPtr& tool : tools) order.emplace_back(tool->description());
        EXPECT_EQ(order, in_byte_order) << (reversed ? "made in reverse order" : "made in order");
    }
}

// A plugin describes only its name, description and parameters. The rest of the interface is
// expected to use the name as label, give no guidelines, ask for sequential calls and pass
// arguments on unchanged.
TEST(PluginTool, AnswersTheToolInterface) {
    TempDir dir;
    auto path = write_executable(
        dir, "p",
        plugin_script(R"({"name":"x","description":"d","parameters":{"type":"object"}})"));
    auto tool = describe_plugin(path);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->label(), "x");
    EXPECT_TRUE(tool->prompt_guidelines().empty());
    EXPECT_TRUE(tool->requires_sequential());
    EXPECT_EQ(tool->prepare_arguments(Json{{"a", 1}}), (Json{{"a", 1}}));
    EXPECT_EQ(tool->definition(), (ToolDefinition{"x", "d", Json{{"type", "object"}}}));
}

TEST(PluginCall, TheResultTextComesFromStdout) {
    struct Case {
        std::string printed;  // printf format text
        std::string expected;
    };
    // A JSON object with a string under "content" gives exactly that string, and without "content"
    // a string under "text" does. Everything else is returned as printed, only trimmed. A
    // "content" of the wrong type also rules out "text", so that object comes back whole.
    const Case cases[] = {
        {R"({"content":"exact"}\n)", "exact"},
        {R"({"content":"  kept blanks  "})", "  kept blanks  "},
        {R"(  not json \n\n)", "not json"},
        {R"({"content":5})", R"({"content":5})"},
        {R"({"text":"t","content":5})", R"({"text":"t","content":5})"},
        {R"({"text":"from text"})", "from text"},
        {R"({"other":"x"})", R"({"other":"x"})"},
        {R"("a json string")", R"("a json string")"},
        {R"([1,2])", "[1,2]"},
        {"", ""},
        // Invalid UTF-8: each bad sequence becomes U+FFFD, the rest is kept.
        {R"(\377\376 not utf-8)", "\uFFFD\uFFFD not utf-8"},
        {R"({"content":"a\377b"})", "a\uFFFDb"},
        {R"(cut \342\202)", "cut \uFFFD"},
        {R"(overlong \300\257 and surrogate \355\240\200)",
         "overlong \uFFFD\uFFFD and surrogate \uFFFD\uFFFD\uFFFD"},
        {R"(ok \303\251 \303)", "ok \u00e9 \uFFFD"},
    };
    // The number of U+FFFD depends on the bytes. \342\202 is a valid beginning of a three-byte
    // character and counts once, while \300\257 and \355\240\200 can begin no character, so each
    // of their bytes counts alone, giving two and three.
    for (const Case& c : cases) {
        TempDir dir;
        // The rows are raw strings, so it is the shell's printf that turns \n and \377 into bytes.
        // A row must therefore hold no single quote and no percent sign.
        auto tool = plugin_with_call(dir, "cat >/dev/null\nprintf '" + c.printed + "'");
        ASSERT_TRUE(tool);
        EXPECT_EQ(call_text(run_plugin_call(*tool, Json::object(), CancelToken())), c.expected)
            << c.printed;
    }
}

TEST(PluginCall, ArgumentsArriveAsCompactJsonOnStdin) {
    TempDir dir;
    auto tool = plugin_with_call(dir, "cat > \"$0.args\"\necho '{\"content\":\"ok\"}'");
    // Spaced out on purpose, so that the stored copy proves the compact form. The \n is a JSON
    // escape here: it is parsed to a newline and must be escaped again on the way out, while "ü"
    // stays unescaped.
    const Json arguments = Json::parse(R"({"path": "a b", "n": [1, 2.5], "u": "ü\n"})");
    // Goes through execute, the entry point of the tool interface, where the other tests call
    // run_plugin_call directly.
    EXPECT_EQ(call_text(tool->execute("id", arguments, CancelToken(), ToolUpdateSink{})), "ok");
    EXPECT_EQ(read_file(dir.path() / "plugin.args"), R"({"path":"a b","n":[1,2.5],"u":"ü\n"})");
}

TEST(PluginCall, AFailingExitReportsTheTrimmedStderr) {
    TempDir dir;
    // What the plugin printed on stdout does not appear in the error; the blanks and the newline
    // around "word" are trimmed.
    auto tool = plugin_with_call(dir, "cat >/dev/null\necho out\necho '  word  ' >&2\nexit 3");
    EXPECT_EQ(call_text(run_plugin_call(*tool, Json::object(), CancelToken())),
              "error: plugin 'tester' failed: word");

    TempDir quiet_dir;
    // With nothing on stderr the message simply ends after the colon and the blank.
    auto quiet = plugin_with_call(quiet_dir, "exit 3");
    EXPECT_EQ(call_text(run_plugin_call(*quiet, Json::object(), CancelToken())),
              "error: plugin 'tester' failed: ");

    TempDir bad_utf8_dir;
    auto bad_utf8 = plugin_with_call(bad_utf8_dir, "printf 'bad \\377 byte' >&2\nexit 1");
    EXPECT_EQ(call_text(run_plugin_call(*bad_utf8, Json::object(), CancelToken())),
              "error: plugin 'tester' failed: bad \uFFFD byte");

    TempDir killed_dir;
    // Death by a signal is reported like a failing exit code, with the stderr text written before
    // it.
    auto killed = plugin_with_call(killed_dir, "echo dying >&2\nkill -9 $$");
    EXPECT_EQ(call_text(run_plugin_call(*killed, Json::object(), CancelToken())),
              "error: plugin 'tester' failed: dying");
}

TEST(PluginCall, LargeInputAndOutputDoNotStall) {
    // The plugin writes 300 KB to each stream before it reads 1 MB of arguments.
    TempDir dir;
    // Each of these amounts is more than a pipe normally holds. A caller that sent all its input
    // first, or read one stream to the end before the other, would wait for the plugin while the
    // plugin waits for it.
    auto tool = plugin_with_call(dir,
                                 "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                                 "head -c 300000 /dev/zero | tr '\\0' o\n"
                                 "wc -c > \"$0.count\"");
    const Json arguments{{"data", std::string(1'000'000, 'd')}};
    auto result = run_plugin_call(*tool, arguments, CancelToken());
    EXPECT_EQ(call_text(result), std::string(300'000, 'o'));
    // The count covers the JSON around the data as well: 1,000,000 letters plus the 11 characters
    // of {"data":""}. stoul stops at the newline that wc prints.
    EXPECT_EQ(std::stoul(read_file(dir.path() / "plugin.count")), to_json_text(arguments).size());
}

TEST(PluginCall, APluginThatNeverReadsItsInputStillAnswers) {
    TempDir dir;
    // The plugin exits with most of the 2 MB unread, so the writing side meets a closed pipe. That
    // must neither fail the call nor end the test process with SIGPIPE.
    auto tool = plugin_with_call(dir, "echo '{\"content\":\"ignored input\"}'");
    const Json arguments{{"data", std::string(2'000'000, 'd')}};
    EXPECT_EQ(call_text(run_plugin_call(*tool, arguments, CancelToken())), "ignored input");
}

TEST(PluginCall, OutputPast16MiBFails) {
    TempDir dir;
    // 16 MiB are 16,777,216 bytes, so 17,000,000 is just past the limit.
    auto tool = plugin_with_call(dir, "head -c 17000000 /dev/zero");
    EXPECT_EQ(call_text(run_plugin_call(*tool, Json::object(), CancelToken())),
              "error: plugin 'tester' printed more than 16 MiB");
}

TEST(PluginCall, AbortKillsThePluginAndWhatItStarted) {
    TempDir dir;
    // The ids are written under another name and then renamed, so plugin.pids is complete from the
    // moment it exists and waiting for its existence is enough.
    auto tool = plugin_with_call(dir,
                                 "cat >/dev/null\n"
                                 "sleep 1000 &\n"
                                 "echo $$ $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0.pids\"\n"
                                 "wait");
    CancelToken cancel;
    Result<ToolResult> result = fail("not run");
    // `result` belongs to the thread until join returns; only `cancel` is touched from both sides
    // in between.
    std::thread call([&] { result = run_plugin_call(*tool, Json::object(), cancel); });
    const fs::path pids_file = dir.path() / "plugin.pids";
    // Waits up to 30 seconds for the script to be running. It then cancels even if the file never
    // came, because join would otherwise wait for the long sleep.
    for (int i = 0; i < 3000 && !fs::exists(pids_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel.cancel();
    call.join();
    EXPECT_EQ(call_text(result), "error: plugin call aborted");
    std::istringstream pids(read_file(pids_file));
    // These stay 0 if the file is missing or empty, and the ASSERT lines then stop the test before
    // it looks up a meaningless process.
    pid_t shell = 0, sleeper = 0;
    pids >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(process_gone(shell));  // reaped by the call itself
    // The sleeper is not a child of this process, so the call cannot reap it, and its end may show
    // a little later.
    EXPECT_TRUE(process_ends(sleeper));
}

TEST(PluginCall, AbortBeforeTheCallStillEnds) {
    TempDir dir;
    auto tool = plugin_with_call(dir, "sleep 1000");
    CancelToken cancel;
    // The token is already set when the call starts. The same message as for an abort halfway is
    // expected, without waiting for the sleep.
    cancel.cancel();
    EXPECT_EQ(call_text(run_plugin_call(*tool, Json::object(), cancel)),
              "error: plugin call aborted");
}

TEST(PluginCall, APluginGoneSinceTheScanFailsToSpawn) {
    TempDir dir;
    auto tool = plugin_with_call(dir, "true");
    // The describe run has already succeeded, so the loss only shows at the next start, with the
    // system's own error text.
    fs::remove(tool->path());
    EXPECT_EQ(call_text(run_plugin_call(*tool, Json::object(), CancelToken())),
              "error: plugin spawn failed: No such file or directory");
}

}  // namespace
}  // namespace moxel
