// The slash commands that act on the application, and the overlays they open, in a real terminal
// against the fake provider.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cli/tests/interactive/interactive_fixture.h"
#include "platform/src/fs.h"
#include "platform/testing/temp_dir.h"

namespace moxel::testing {
namespace {

// A plain substring search over a captured screen. Patterns that end in a line break, such as "
// Help\n", match only where the text closes its row, so a panel's title is not mistaken for the
// same word inside a sentence.
bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The answer is in and the turn is over: the activity line has gone.
bool turn_over(const std::string& screen, std::string_view answer) {
    // Both halves are needed: the answer can already be painted while the turn still runs, and a
    // screen without the activity line may be one from before the turn began.
    return contains(screen, answer) && !contains(screen, "thinking\u2026");
}

// The working-folder and status lines at the bottom of the frame, with their escapes.
std::string status_area(const std::string& screen) {
    // The search runs backwards because the path may also be printed higher up; the lowest one
    // belongs to the frame's bottom lines.
    const std::size_t folder = screen.rfind("~/project");
    if (folder == std::string::npos) return "";
    // The cut goes back to the start of the row, so that the escapes which colour the path are
    // kept. If the path is on the first row there is no break before it, and the cut starts at 0.
    const std::size_t start = screen.rfind('\n', folder);
    return screen.substr(start == std::string::npos ? 0 : start + 1);
}

// A script on a PATH folder of its own.
void write_program(const TempDir& dir, std::string_view name, std::string_view body) {
    // The mode set below is what lets the script run as a program found on PATH; the text alone
    // would not be executable.
    const auto path = dir.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
}

TEST(AppCommands, HelpAndHotkeysShowTheKeysInForce) {
    InteractiveFixture f;
    // Written before the app opens, since bindings are read at start-up and later changes wait for
    // /reload. One action gets two keys here, which the help joins as "f7 / ctrl+k".
    f.home.write("config/keybindings.json", R"({"app.model.select": ["f7", "ctrl+k"]})");
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "/help");
    ASSERT_TRUE(term->wait_for_text(" Help\n")) << term->capture();
    EXPECT_TRUE(term->wait_for_text("  /help         show this help (commands and keybindings)"));
    EXPECT_TRUE(contains(term->capture(), "\u2191\u2193 scroll \u00b7 esc close"));
    // The rebound action is below the first page of the panel.
    for (int i = 0; i < 10; ++i) term->send_keys({"Down"});
    EXPECT_TRUE(term->wait_for_text("  f7 / ctrl+k   open the model picker")) << term->capture();
    // The list in the file replaces the action's keys instead of adding to them, so ctrl+l must
    // not turn up beside the two new ones.
    EXPECT_FALSE(contains(term->capture(), "ctrl+l"));
    term->send_keys({"Escape"});
    // The frame is repainted some time after the key arrives, so the test polls until the title
    // has gone. Typing the next command earlier could send it to the panel that is still open.
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return !contains(s, " Help\n"); }));

    submit(*term, "/hotkeys");
    ASSERT_TRUE(term->wait_for_text(" Hotkeys\n")) << term->capture();
    EXPECT_TRUE(term->wait_for_text(" Application\n   escape          Cancel or abort"))
        << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return !contains(s, " Hotkeys\n"); }));

    submit(*term, "/changelog");
    EXPECT_TRUE(term->wait_for_text(" Changelog\n")) << term->capture();
    term->send_keys({"C-d"});  // closes the panel; does not quit
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return !contains(s, " Changelog\n"); }));
    EXPECT_FALSE(term->exit_status());
    // Help, hotkeys and changelog are answered by the app itself; none of the three lines went to
    // the model as a prompt.
    EXPECT_TRUE(f.server.requests().empty());
}

// However far Down is pressed, a panel's last line stays in sight, and one Up moves it.
TEST(AppCommands, HelpAndHotkeysStopScrollingAtTheirEnd) {
    // The two rows tell the scroll positions apart: at the end both are in sight, and one step up
    // hides the last while the one before it stays.
    struct Case {
        std::string command;
        std::string title;
        std::string last_but_one;
        std::string last;
    };
    InteractiveFixture f;
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    for (const Case& c : {Case{"/help", " Help\n", "  ctrl+o        expand/collapse",
                               "  tab           open the autocomplete popup"},
                          Case{"/hotkeys", " Hotkeys\n", "Tree filter: cycle forward",
                               "Tree filter: cycle backward"}}) {
        SCOPED_TRACE(c.command);
        submit(*term, c.command);
        ASSERT_TRUE(term->wait_for_text(c.title)) << term->capture();
        // Far more presses than either panel has rows to scroll. If the offset kept counting past
        // the end, say to 120 where 40 is the last useful position, one Up would only bring it to
        // 119 and the last row would not move. The check after Up catches that.
        term->send_keys(std::vector<std::string>(120, "Down"));
        EXPECT_TRUE(term->wait_for([&](const std::string& s) {
            return contains(s, c.last_but_one) && contains(s, c.last);
        })) << term->capture();
        term->send_keys({"Up"});
        EXPECT_TRUE(term->wait_for([&](const std::string& s) {
            return contains(s, c.last_but_one) && !contains(s, c.last);
        })) << term->capture();
        term->send_keys({"Escape"});
        ASSERT_TRUE(term->wait_for([&](const std::string& s) { return !contains(s, c.title); }));
    }
}

// The header's hints and its full key map name the keys of keybindings.json, not the defaults.
TEST(AppCommands, HeaderHintsShowTheKeysInForce) {
    InteractiveFixture f;
    // Each of the three actions loses its default key, so a ctrl+c or ctrl+o that still shows in
    // the header comes from a fixed text and not from the bindings.
    f.home.write("config/keybindings.json",
                 R"({"app.clear":["ctrl+x"],"app.exit":["ctrl+q"],"app.tools.expand":["f4"]})");
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    EXPECT_TRUE(contains(term->capture(), " ctrl+x stop/clear \u00b7 ctrl+q quit \u00b7 "))
        << term->capture();
    EXPECT_TRUE(contains(term->capture(), "Press f4 for the full key map")) << term->capture();
    EXPECT_FALSE(contains(term->capture(), "ctrl+c")) << term->capture();
    // F4 is now the key for expanding tools, and the same key unfolds the header into the full key
    // map.
    term->send_keys({"F4"});
    ASSERT_TRUE(term->wait_for_text(" ctrl+x stop the running turn, or clear the editor"))
        << term->capture();
    EXPECT_TRUE(contains(term->capture(), " ctrl+q quit when the editor is empty"))
        << term->capture();
    EXPECT_TRUE(contains(term->capture(), " f4 expand tools and this header")) << term->capture();
    EXPECT_FALSE(contains(term->capture(), "ctrl+c")) << term->capture();
    EXPECT_FALSE(contains(term->capture(), "ctrl+o")) << term->capture();
    // The rebound key must also work, not just be shown: with an empty editor it quits the app
    // with status 0.
    term->send_keys({"C-q"});
    EXPECT_EQ(term->wait_for_exit(), 0) << term->capture();
}

TEST(AppCommands, SettingsListTheModelAndTheTools) {
    InteractiveFixture f;
    auto term = f.open({"--tools", "read,bash"});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "/settings");
    ASSERT_TRUE(term->wait_for_text(" Settings\n")) << term->capture();
    // All rows are checked against one capture, so they come from the same frame. Each pattern
    // ends in a line break, so a longer value such as "read, bash, edit" would not pass for "read,
    // bash".
    const std::string screen = term->capture();
    for (const char* line : {" Provider: fake\n", " Model: fake-model\n", " Thinking: off\n",
                             " Compaction: on\n", " Theme: dark\n", " Tools: read, bash\n"})
        EXPECT_TRUE(contains(screen, line)) << line << "\n" << screen;
}

TEST(AppCommands, ThemeSwitchesTheColours) {
    InteractiveFixture f;
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    // Taken with escapes because the words in these rows are the same under both themes; only the
    // colour codes can differ.
    const std::string dark_status = status_area(term->capture_with_escapes());

    submit(*term, "/theme");
    ASSERT_TRUE(term->wait_for_text(" Select theme")) << term->capture();
    // The bar marks the selected row, so the picker opens on the theme in force, dark, and not
    // simply on a blank choice.
    EXPECT_TRUE(contains(term->capture(), "\u258c dark\n  light\n"));
    term->type("li");
    // Enter picks whatever is selected at that moment, so the filter must be drawn first. "dark"
    // has neither an l nor an i, which leaves light as the only match.
    ASSERT_TRUE(term->wait_for_text(" > li\n")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("theme: light")) << term->capture();
    // The notice goes with the next key; then the status line alone shows the new colours.
    term->send_keys({"Left"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return !contains(s, "theme: light"); }));
    const std::string light_status = status_area(term->capture_with_escapes());
    EXPECT_NE(light_status, dark_status) << term->capture_with_escapes();

    submit(*term, "/theme dark");
    ASSERT_TRUE(term->wait_for_text("theme: dark")) << term->capture();
    term->send_keys({"Left"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return !contains(s, "theme: dark"); }));
    // Equal to the first capture byte for byte, so switching back leaves no colour of the light
    // theme behind. The argument form used here skips the picker.
    EXPECT_EQ(status_area(term->capture_with_escapes()), dark_status);

    submit(*term, "/theme /no/such/theme.json");
    EXPECT_TRUE(term->wait_for_text("\u2717")) << term->capture();
    EXPECT_TRUE(contains(term->capture(), "/no/such/theme.json")) << term->capture();
}

// A theme that does not load gives the built-in one in the colours the terminal has, at start
// and after /reload alike.
TEST(AppCommands, AFallbackThemeUsesTheTerminalsColours) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("answered")));
    TmuxOptions options;
    options.command = f.moxel_command({"--theme", "zz-no-such-theme.json"});
    options.environment = f.environment();
    options.cwd = f.project();
    // This terminal type stands for 256 colours, so the fallback theme has to be drawn with
    // palette indexes and not with 24-bit values.
    options.term = "xterm-256color";
    auto term = start_tmux(options);
    ASSERT_TRUE(term);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "hello");
    ASSERT_TRUE(term->wait_for_text("answered")) << term->capture();
    // "48;5;" sets a background from the palette, while "48;2;" and "38;2;" set a 24-bit
    // background and foreground. The palette code is required as well, because a screen with no
    // colours at all would pass the other two conditions.
    const auto no_rgb = [](const std::string& screen) {
        return contains(screen, "\x1b[48;5;") && !contains(screen, "\x1b[48;2;") &&
               !contains(screen, "\x1b[38;2;");
    };
    EXPECT_TRUE(no_rgb(term->capture_with_escapes())) << term->capture_with_escapes();
    // A reload loads the theme again and falls back a second time, so the terminal's colour depth
    // has to be applied on this path too.
    submit(*term, "/reload");
    ASSERT_TRUE(term->wait_for_text("Reloaded keybindings")) << term->capture();
    EXPECT_TRUE(no_rgb(term->capture_with_escapes())) << term->capture_with_escapes();
}

// A theme that does not load is named with the loader's message, on stderr at start-up and in a
// note at /reload, while the built-in theme is drawn.
TEST(AppCommands, AThemeThatDoesNotLoadIsNamedAtStartAndReload) {
    struct Case {
        std::string file;
        std::optional<std::string> content;
        std::string message;
    };
    // The first file is valid JSON that has "primary" but not "secondary", so the message names
    // the missing token. The second has no content and is not written at all; its message is
    // matched only up to the colon, as the system's own reason follows.
    const std::vector<Case> cases = {
        {"broken.json", R"({"colors": {"primary": "#112233"}})",
         "invalid theme 'broken.json': missing required token 'secondary'"},
        {"absent.json", std::nullopt, "cannot read theme 'absent.json': "},
    };
    for (const Case& c : cases) {
        InteractiveFixture f;
        if (c.content) std::ofstream(f.project() / c.file) << *c.content;
        auto term = f.open({"--theme", c.file});
        ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
        // Start-up messages go out before the frame is drawn and may have scrolled off the visible
        // screen, so the history is searched too.
        EXPECT_TRUE(contains(term->capture_with_history(), "moxel: " + c.message))
            << term->capture_with_history();
        submit(*term, "/reload");
        ASSERT_TRUE(term->wait_for_text("Reloaded keybindings")) << term->capture();
        // The loader's text is the same in both places; only the prefix changes, from "moxel: " on
        // stderr to the cross of a note.
        EXPECT_TRUE(contains(term->capture(), "\u2717 " + c.message)) << term->capture();
    }
}

TEST(AppCommands, CopyPipesTheLastAnswerToAClipboardProgram) {
    InteractiveFixture f;
    TempDir bin;
    const std::string clip = (f.home.path() / "clip").string();
    // The first clipboard program fails, so the copy succeeds only if the app goes on to the next
    // one.
    write_program(bin, "wl-copy", "exit 1");
    write_program(bin, "xclip", "echo \"$@\" > " + clip + ".args; /bin/cat > " + clip);
    f.server.respond(sse_response(completion("Copy me\nplease")));
    TmuxOptions options;
    options.command = f.moxel_command({});
    options.environment = f.environment();
    // PATH is this one folder, so a clipboard program installed on the machine can neither take
    // the text nor change the result.
    options.environment.push_back("PATH=" + bin.path().string());
    options.cwd = f.project();
    auto started = TmuxSession::start(options);
    ASSERT_TRUE(started) << started.error();
    TmuxSession& term = *started;
    ASSERT_TRUE(term.wait_for_text("(auto)")) << term.capture();

    submit(term, "/copy");
    ASSERT_TRUE(term.wait_for_text("No agent messages to copy yet.")) << term.capture();
    submit(term, "hello");
    // "please" is the last word of the two-line answer; waiting for it and for the end of the turn
    // makes the next /copy work on the complete message.
    ASSERT_TRUE(term.wait_for([](const std::string& s) { return turn_over(s, "please"); }))
        << term.capture();
    submit(term, "/copy");
    ASSERT_TRUE(term.wait_for_text("Copied last agent message to clipboard")) << term.capture();
    // The line break inside the answer is kept and none is added at the end. A file that cannot be
    // read counts as empty and fails here.
    EXPECT_EQ(read_file(clip).value_or(""), "Copy me\nplease");
    EXPECT_EQ(read_file(clip + ".args").value_or(""), "-selection clipboard\n");

    // wl-copy is still installed and still fails, so this message also covers the case where a
    // program exists but none of them works.
    std::filesystem::remove(bin.path() / "xclip");
    submit(term, "/copy");
    EXPECT_TRUE(
        term.wait_for_text("could not copy: no clipboard backend (install wl-copy or xclip)"))
        << term.capture();
}

// Two exchanges recorded by print runs, so the session has something to compact.
void two_exchanges(InteractiveFixture& f) {
    f.server.respond(sse_response(completion("answer one")));
    // Each reply is queued before the run that uses it. A failed ASSERT leaves only this helper,
    // not the test that called it, so the caller would go on with an incomplete session.
    ASSERT_EQ(f.run({"-p", "question one"}).exit_code, 0);
    f.server.respond(sse_response(completion("answer two")));
    ASSERT_EQ(f.run({"--continue", "-p", "question two"}).exit_code, 0);
}

TEST(AppCommands, CompactSummarizesWithTheProvidersKey) {
    InteractiveFixture f;
    two_exchanges(f);
    // Replies are served in order, so the summary must be queued before the answer to the next
    // prompt. The two print runs made requests 0 and 1, which makes the summary request 2 and the
    // prompt after it request 3.
    f.server.respond(sse_response(completion("THE SUMMARY")));
    f.server.respond(sse_response(completion("after compaction")));
    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    submit(*term, "/compact keep the numbers");
    ASSERT_TRUE(term->wait_for_text("compacted 1 message")) << term->capture();
    EXPECT_FALSE(contains(term->capture(), "1 messages")) << term->capture();
    ASSERT_EQ(f.server.requests().size(), 3u);
    const auto summary_request = f.server.requests()[2];
    EXPECT_EQ(summary_request.header("authorization"), "Bearer test-key");
    EXPECT_TRUE(contains(summary_request.body, "keep the numbers"));

    // The next prompt runs on the compacted context.
    submit(*term, "go on");
    ASSERT_TRUE(term->wait_for_text("after compaction")) << term->capture();
    // The summary stands in for the older exchange: its text is sent, and the first question is
    // not.
    const Json messages = f.request_messages(3);
    EXPECT_TRUE(contains(to_json_text(messages), "THE SUMMARY"));
    EXPECT_FALSE(contains(to_json_text(messages), "question one"));
    // The compaction must be recorded in the session file as an entry of its own, or continuing
    // the session later would bring the old messages back.
    bool compacted = false;
    for (const auto& entry : session_entries(f.session_files().at(0)))
        compacted |= entry["type"] == "compaction";
    EXPECT_TRUE(compacted);
}

TEST(AppCommands, CompactReportsAFailureAndWhenThereIsNothingToDo) {
    InteractiveFixture f;
    two_exchanges(f);
    f.server.respond({.status = 500, .headers = {}, .body = "summary exploded"});
    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    submit(*term, "/compact");
    ASSERT_TRUE(term->wait_for_text("\u2717 compaction failed: HTTP 500")) << term->capture();
    EXPECT_TRUE(contains(term->capture(), "summary exploded"));
    // A failed compaction must leave the session as it was, so no compaction entry may be found in
    // the file.
    for (const auto& entry : session_entries(f.session_files().at(0)))
        EXPECT_NE(entry["type"], "compaction");

    // A second fixture has its own session folder and server, so the check for no requests is not
    // disturbed by those made above.
    InteractiveFixture fresh;
    auto short_term = fresh.open({});
    ASSERT_TRUE(short_term->wait_for_text("(auto)")) << short_term->capture();
    submit(*short_term, "/compact");
    EXPECT_TRUE(short_term->wait_for_text("nothing to compact")) << short_term->capture();
    EXPECT_TRUE(fresh.server.requests().empty());

    // Without a session the command gives a different reason than for an empty one, so the user
    // can tell the two apart.
    auto no_session = fresh.open({"--no-session"});
    ASSERT_TRUE(no_session->wait_for_text("(auto)")) << no_session->capture();
    submit(*no_session, "/compact");
    EXPECT_TRUE(no_session->wait_for_text("no session to compact")) << no_session->capture();
}

TEST(AppCommands, ReloadPicksUpNewTemplatesAndKeybindings) {
    InteractiveFixture f;
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    // The first reload sets the baseline of no templates; the count of 1 after the next one can
    // then come only from the file written in between.
    submit(*term, "/reload");
    ASSERT_TRUE(term->wait_for_text("Reloaded keybindings, skills (0), prompts (0), themes"))
        << term->capture();

    f.home.write("config/prompts/review.md", "Review this carefully: $1\n");
    f.home.write("config/keybindings.json", R"({"tui.input.tab": ["f6"]})");
    submit(*term, "/reload");
    ASSERT_TRUE(term->wait_for_text("Reloaded keybindings, skills (0), prompts (1), themes"))
        << term->capture();
    submit(*term, "/help");
    EXPECT_TRUE(term->wait_for_text("  f6            autocomplete")) << term->capture();
    term->send_keys({"Escape"});
    // Typed at once after the Escape, the next "/" would read as alt+/.
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return !contains(s, "autocomplete"); }));

    f.server.respond(sse_response(completion("reviewed")));
    submit(*term, "/review src");
    ASSERT_TRUE(term->wait_for_text("reviewed")) << term->capture();
    // "/review src" takes the template named after the file and puts "src" in place of $1. The
    // model is sent this expanded text; it is request 0 because /reload and /help made none.
    EXPECT_TRUE(contains(to_json_text(f.request_messages(0)), "Review this carefully: src"));

    // A file that cannot be read as keybindings is named, as at start-up.
    f.home.write("config/keybindings.json", R"({"app.exit": 5})");
    submit(*term, "/reload");
    EXPECT_TRUE(term->wait_for_text("ignoring invalid keybinding 'app.exit' in"))
        << term->capture();
}

TEST(AppCommands, PasteGoesIntoTheOpenSelectorNotTheEditor) {
    InteractiveFixture f;
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "/theme");
    ASSERT_TRUE(term->wait_for_text(" Select theme")) << term->capture();
    // The line break inside the paste is dropped, so the filter reads "light" on one line, and it
    // does not act as Enter, which would have chosen a theme and closed the picker.
    term->paste("lig\nht");
    ASSERT_TRUE(term->wait_for_text(" > light\n")) << term->capture();
    term->send_keys({"Escape"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return !contains(s, "Select theme"); }));
    // Had the paste reached the editor, this line would go to the model as "light/copy".
    submit(*term, "/copy");
    ASSERT_TRUE(term->wait_for_text("No agent messages to copy yet.")) << term->capture();
    EXPECT_TRUE(f.server.requests().empty());
}

}  // namespace
}  // namespace moxel::testing
