// The terminal handed over and taken back: ctrl+z (and SIGTSTP from outside) to a job-control
// shell and `fg`, the external editor of ctrl+g, and log lines kept out of the frame.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "cli/src/modes/interactive/interactive_mode.h"
#include "cli/tests/interactive/interactive_fixture.h"
#include "platform/src/fs.h"

namespace moxel::testing {
namespace {

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

std::string command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += shell_quote(word) + " ";
    return line;
}

std::unique_ptr<TmuxSession> start(std::vector<std::string> command,
                                   std::vector<std::string> environment,
                                   const std::filesystem::path& cwd) {
    TmuxOptions options;
    options.command = std::move(command);
    options.environment = std::move(environment);
    options.cwd = cwd;
    return start_tmux(options);
}

// Stopped with the terminal cooked, then `fg`: the whole frame is drawn again with the typed
// text, and keys reach the editor again. A SIGTSTP from outside does the same as ctrl+z.
TEST(TerminalHandover, SuspendToTheShellAndBack) {
    InteractiveFixture f;
    auto environment = f.environment();
    environment.push_back("PS1=SHELL> ");
    auto term = start({"bash", "--norc", "--noprofile", "-i"}, environment, f.project());
    ASSERT_TRUE(term->wait_for_text("SHELL>")) << term->capture();
    term->type(command_line(f.moxel_command({})));
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("keep this");
    ASSERT_TRUE(term->wait_for_text("keep this")) << term->capture();
    const std::string stty_file = (f.home.path() / "stty").string();

    std::string typed = "keep this";
    const auto suspend_and_resume = [&](const std::function<void()>& stop, std::string_view more) {
        stop();
        ASSERT_TRUE(term->wait_for([](const std::string& s) {
            return contains(s, "Stopped") && s.rfind("SHELL>") > s.rfind("(auto)");
        })) << term->capture();
        std::filesystem::remove(stty_file);
        term->type("stty -a > " + shell_quote(stty_file) + "; clear; fg");
        term->send_keys({"Enter"});
        // The shell's lines are gone once the frame is drawn anew from the top.
        ASSERT_TRUE(term->wait_for([](const std::string& s) {
            return contains(s, "keep this") && contains(s, "(auto)") && contains(s, "moxel v") &&
                   !contains(s, "SHELL>");
        })) << term->capture();
        EXPECT_TRUE(looks_cooked(read_file(stty_file).value_or("")))
            << read_file(stty_file).value_or("");
        term->type(more);
        typed += more;
        ASSERT_TRUE(term->wait_for_text(typed)) << term->capture();
    };
    suspend_and_resume([&] { term->send_keys({"C-z"}); }, " and");
    const int moxel = child_of(term->pane_pid().value_or(-1));
    ASSERT_GT(moxel, 0);
    suspend_and_resume([&] { ::kill(moxel, SIGTSTP); }, " more");

    term->send_keys({"C-c", "C-d"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.rfind("SHELL>") > s.rfind("(auto)");
    })) << term->capture();
}

// An editor script that records what it was given, then rewrites the file (or fails, once
// asked to).
constexpr std::string_view editor_script = R"sh(#!/bin/sh
out="$HOME/editor"
cat "$1" > "$out.saw"
stat -c '%a' "$1" > "$out.modes"
stat -c '%a' "$(dirname "$1")" >> "$out.modes"
read -r pid comm state ppid pgrp session tty tpgid rest < /proc/$$/stat
echo "$pgrp $tpgid" > "$out.groups"
if [ -e "$out.fail" ]; then touch "$out.failed"; exit 1; fi
printf 'line one\nline two\n\n' > "$1"
)sh";

TEST(TerminalHandover, ExternalEditorReplacesTheTextFromAPrivateFile) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("edited answer")));
    const auto script = f.home.write("editor.sh", editor_script);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto temporary = f.home.path() / "tmp";
    std::filesystem::create_directories(temporary);
    // A link where a predictable name would be: nothing may write through it.
    const auto victim = f.home.write("victim", "untouched");
    std::filesystem::create_symlink(victim, temporary / "moxel-editor-0.md");

    auto environment = f.environment();
    environment.push_back("EDITOR=" + script.string());
    environment.push_back("VISUAL=");  // empty: falls through to EDITOR
    environment.push_back("TMPDIR=" + temporary.string());
    auto term = start(f.moxel_command({}), environment, f.project());
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("original text");
    ASSERT_TRUE(term->wait_for_text("original text")) << term->capture();
    term->send_keys({"C-g"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return contains(s, "line one\nline two") && !contains(s, "original text");
    })) << term->capture();

    const auto recorded = [&](std::string_view what) {
        return read_file(f.home.path() / ("editor." + std::string(what))).value_or("");
    };
    EXPECT_EQ(recorded("saw"), "original text");
    EXPECT_EQ(recorded("modes"), "600\n700\n");
    // The editor's group owned the terminal.
    const std::string groups = recorded("groups");
    const std::size_t blank = groups.find(' ');
    ASSERT_NE(blank, std::string::npos) << groups;
    EXPECT_EQ(groups.substr(0, blank) + "\n", groups.substr(blank + 1)) << groups;
    // Nothing left behind but the planted link, and nothing written through it.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temporary))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"moxel-editor-0.md"});
    EXPECT_EQ(read_file(victim).value_or(""), "untouched");

    // A failing editor leaves the text as it was.
    f.home.write("editor.fail", "");
    term->send_keys({"C-g"});
    ASSERT_TRUE(term->wait_for([&](const std::string&) {
        return std::filesystem::exists(f.home.path() / "editor.failed");
    })) << term->capture();
    term->type("!");
    ASSERT_TRUE(term->wait_for_text("line two\n!")) << term->capture();
    // An editor that cannot be started changes nothing either, and the keys reach us again.
    std::filesystem::remove(script);
    term->send_keys({"C-g"});
    term->type("?");
    ASSERT_TRUE(term->wait_for_text("line two\n!?")) << term->capture();
    term->send_keys({"BSpace"});
    term->send_keys({"BSpace", "Enter"});
    ASSERT_TRUE(term->wait_for_text("edited answer")) << term->capture();
    EXPECT_EQ(f.request_messages(0).back()["content"], "line one\nline two");
}

// Keys typed while another program has the terminal (an editor that opens a window of its own and
// never reads the terminal) are ours once we take the terminal back: none is thrown away.
TEST(TerminalHandover, KeysTypedWhileTheEditorRunsAreKept) {
    InteractiveFixture f;
    const auto script = f.home.write("editor.sh", R"sh(#!/bin/sh
touch "$HOME/editor.started"
while [ ! -e "$HOME/editor.done" ]; do sleep 0.02; done
)sh");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto environment = f.environment();
    environment.push_back("EDITOR=" + script.string());
    environment.push_back("VISUAL=");
    auto term = start(f.moxel_command({}), environment, f.project());
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("before");
    ASSERT_TRUE(term->wait_for_text("before")) << term->capture();
    term->send_keys({"C-g"});
    ASSERT_TRUE(term->wait_for([&](const std::string&) {
        return std::filesystem::exists(f.home.path() / "editor.started");
    })) << term->capture();
    // The terminal is cooked while the editor has it: what is typed is echoed and waits there.
    term->type(" after");
    ASSERT_TRUE(term->wait_for_text(" after")) << term->capture();
    f.home.write("editor.done", "");
    ASSERT_TRUE(term->wait_for_text("before after")) << term->capture();
}

// A warning logged during a turn (tool-call arguments nested too deep) goes to the log file in
// the configuration folder, not into the frame.
TEST(TerminalHandover, LogLinesDuringATurnStayOutOfThePane) {
    InteractiveFixture f;
    Json call{{"index", 0},
              {"id", "call_1"},
              {"function", Json{{"name", "ls"}, {"arguments", std::string(600, '[')}}}};
    Json chunk{{"choices", Json::array({Json{{"delta", Json{{"tool_calls", Json::array({call})}}},
                                             {"finish_reason", "tool_calls"}}})}};
    f.server.respond(sse_response("data: " + to_json_text(chunk) + "\n\ndata: [DONE]\n\n"));
    f.server.respond(sse_response(completion("after the tool")));
    auto environment = f.environment();
    std::erase(environment, "MOXEL_LOG=off");
    environment.push_back("MOXEL_LOG=warn");
    auto term = start(f.moxel_command({}), environment, f.project());
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("list");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("after the tool")) << term->capture();
    EXPECT_FALSE(contains(term->capture_with_history(), "refused")) << term->capture_with_history();
    const auto log = f.config() / interactive_log_file_name;
    EXPECT_TRUE(
        contains(read_file(log).value_or(""), "WARN moxel::ai: tool call arguments refused"))
        << read_file(log).value_or("");
    struct stat facts {};
    ASSERT_EQ(::stat(log.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

// A library opened on first use that cannot be loaded (md4c, at the first answer drawn) ends the
// program with 127 and says why, but only after the terminal is the shell's again.
TEST(TerminalHandover, MissingLibraryGivesTheTerminalBackFirst) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("an answer")));
    const auto not_a_library = f.home.write("libs/libmd4c.so.0", "");
    auto term = f.open_in_shell({}, {"LD_LIBRARY_PATH=" + not_a_library.parent_path().string()});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("hello");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_EQ(f.recorded_status(), "127\n");
    EXPECT_TRUE(looks_cooked(f.recorded_stty())) << f.recorded_stty();
    // The message stands on a line of its own below the frame.
    const std::string screen = term->capture();
    const std::size_t message = screen.find("\nmoxel: cannot load libmd4c: ");
    ASSERT_NE(message, std::string::npos) << screen;
    EXPECT_GT(message, screen.rfind("(auto)")) << screen;
}

}  // namespace
}  // namespace moxel::testing
