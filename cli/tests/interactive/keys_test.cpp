// The prompt's keys end to end in a real terminal: each row is keys in, then the editor's line
// and cursor column out; completion, restoring queued messages and the clipboard image paste.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "cli/tests/interactive/interactive_fixture.h"
#include "platform/src/fs.h"

namespace moxel::testing {
namespace {

using namespace std::chrono_literals;

// One input step: typed text, a tmux key name or raw bytes.
struct Step {
    // Selects the TmuxSession call that send() makes for the step, so it also decides how value is
    // read: as characters to type, as a tmux key name such as "C-a", or as raw bytes for sequences
    // the rows spell out themselves, such as "\x1b\x1d".
    enum class Kind { Text, Key, Hex } kind;
    std::string value;
};
Step text(std::string value) { return {Step::Kind::Text, std::move(value)}; }
Step key(std::string name) { return {Step::Kind::Key, std::move(name)}; }
Step hex(std::string bytes) { return {Step::Kind::Hex, std::move(bytes)}; }

// Sends the steps strictly in order and does not wait for the screen between them. Callers follow
// it with editor_shows(), which waits until the combined result is drawn.
void send(TmuxSession& term, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Kind::Text:
                term.type(step.value);
                break;
            case Step::Kind::Key:
                term.send_keys({step.value});
                break;
            case Step::Kind::Hex:
                term.send_hex(step.value);
                break;
        }
    }
}

// Removes spaces only, no tabs or line breaks. A row may therefore expect "one two " with its last
// space: the text is compared as "one two", and the cursor column, 8, still proves that the space
// is there.
std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The line that holds the cursor, and the cursor's column, once both are as expected.
bool editor_shows(TmuxSession& term, const std::string& line, int column) {
    // Trimmed once, before the wait. The screen's line is compared as it comes, so a match needs
    // that line to have no trailing blanks either.
    const std::string expected = without_trailing_blanks(line);
    return term.wait_for([&](const std::string& screen) {
        const auto cursor = term.cursor();
        // The cursor is read anew on each call of the predicate, so a half-drawn state only
        // returns false and the wait goes on until line and column are right together.
        if (!cursor || cursor->x != column) return false;
        const auto lines = screen_lines(screen);
        const auto row = static_cast<std::size_t>(cursor->y);
        // The cursor can stand below the last line that screen_lines() returned, so the row is
        // checked before it is used as an index. Equality covers the whole line, which means the
        // editor's text starts at column 0 with no prompt sign before it.
        return row < lines.size() && lines[row] == expected;
    });
}

// Describes the editor for failure messages. It looks once, after the wait has ended, so it can
// show a later state than the one that failed to match.
std::string cursor_line(TmuxSession& term) {
    const auto cursor = term.cursor();
    const auto lines = screen_lines(term.capture());
    // The missing cursor is tested first because the second condition dereferences it.
    if (!cursor || static_cast<std::size_t>(cursor->y) >= lines.size()) return "?";
    return lines[static_cast<std::size_t>(cursor->y)] + " | column " + std::to_string(cursor->x);
}

// Writes an executable shell script, creating its folder if needed, and returns its path. The
// write is checked with EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::string script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(write_private_file_atomically(path, "#!/bin/sh\n" + body));
    // Replaces the whole mode with 0700. Without the execute bit the script could not be started
    // by name through PATH.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Ended: no process, or a zombie that nobody has reaped yet.
bool gone(int pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled. It still
    // succeeds for a zombie, hence the look into /proc below.
    if (::kill(pid, 0) != 0) return true;
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // In the stat file the state letter follows the command name in parentheses, so ") Z" marks a
    // zombie. A file that cannot be read counts as ended, because the process may vanish between
    // the two checks.
    return !stat || stat->find(") Z") != std::string::npos;
}

TEST(InteractiveKeys, EditingRows) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::string line;
        // Counted from 0 in terminal cells, not bytes. In "élan vité déjà" two word steps back
        // from the end land on the "v" at column 5: four cells for "élan" and one for the space,
        // although "é" takes two bytes in UTF-8.
        int column;
    };
    // Two ctrl+w in a row make two kill ring entries: "aa bb" loses "bb", then "aa ". The yank
    // inserts the newer "aa ", one yank-pop swaps it for "bb", a second returns to "aa ". Undo
    // goes by single characters: "abc" becomes "ab", then "a", and one redo gives "ab". A jump
    // takes the next key as its target, so a missing "z" is swallowed and not typed. In "abcabc"
    // the forward jump to "c" stops on column 2, and the typed X moves the cursor to 3.
    const std::vector<Row> rows = {
        {"line start", {text("hello world"), key("C-a"), text("X")}, "Xhello world", 1},
        {"line end", {text("abc"), key("C-a"), key("C-e"), text("!")}, "abc!", 4},
        {"arrows", {text("abc"), key("Left"), key("Left"), text("X")}, "aXbc", 2},
        {"home and end", {text("abc"), key("Home"), key("Right"), key("End")}, "abc", 3},
        {"ctrl+b and ctrl+f", {text("abc"), key("C-b"), key("C-b"), key("C-f")}, "abc", 2},
        {"delete forward on text", {text("abc"), key("C-a"), key("C-d")}, "bc", 0},
        {"kill word backward", {text("one two three"), key("C-w")}, "one two ", 8},
        {"kill to line end",
         {text("abcdef"), key("C-a"), key("C-f"), key("C-f"), key("C-k")},
         "ab",
         2},
        {"kill word forward", {text("foo bar"), key("C-a"), key("M-d")}, " bar", 0},
        {"yank", {text("one two"), key("C-w"), key("C-a"), key("C-y")}, "twoone ", 3},
        {"yank-pop", {text("aa bb"), key("C-w"), key("C-w"), key("C-y"), key("M-y")}, "bb", 2},
        {"yank-pop turns round",
         {text("aa bb"), key("C-w"), key("C-w"), key("C-y"), key("M-y"), key("M-y")},
         "aa ",
         3},
        {"yank-pop right after typing does nothing",
         {text("aa bb"), key("C-w"), key("C-w"), text("z"), key("M-y")},
         "z",
         1},
        {"undo as the legacy 0x1f byte", {text("abc"), hex("\x1f")}, "ab", 2},
        {"redo", {text("abc"), hex("\x1f"), hex("\x1f"), key("M-z")}, "ab", 2},
        {"jump forward",
         {text("abcabc"), key("C-a"), hex("\x1d"), text("c"), text("X")},
         "abXcabc",
         3},
        {"jump backward", {text("abcabc"), hex("\x1b\x1d"), text("a"), text("X")}, "abcXabc", 4},
        {"jump to a missing character",
         {text("abc"), key("C-a"), hex("\x1d"), text("z")},
         "abc",
         0},
        {"jump cancelled by the jump key",
         {text("abc"), key("C-a"), hex("\x1d"), hex("\x1d"), text("b")},
         "babc",
         1},
        {"word motion over accented words",
         {text("\u00e9lan vit\u00e9 d\u00e9j\u00e0"), key("M-b"), key("M-b")},
         "\u00e9lan vit\u00e9 d\u00e9j\u00e0",
         5},
        {"word right over accented words",
         {text("\u00e9lan vit\u00e9"), key("C-a"), key("M-f"), text("!")},
         "\u00e9lan! vit\u00e9",
         5},
    };
    InteractiveFixture f;
    auto term = f.open({}, 100, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    // All rows share one running app, so each must leave an empty editor for the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        send(*term, row.steps);
        // EXPECT lets the remaining rows run after a mismatch, while the ASSERT on the cleared
        // editor below ends the test, since leftover text would spoil every later row.
        EXPECT_TRUE(editor_shows(*term, row.line, row.column)) << cursor_line(*term);
        term->send_keys({"C-c"});  // a fresh editor, kill ring included
        ASSERT_TRUE(editor_shows(*term, "", 0)) << cursor_line(*term);
    }
    // Line breaks and motion between lines.
    send(*term, {text("first"), key("M-Enter"), text("second line"), key("Up"), text("!")});
    // Up from the end of "second line" lands at the end of the shorter "first", column 5, so the
    // "!" is appended there and the cursor moves to 6.
    EXPECT_TRUE(editor_shows(*term, "first!", 6)) << term->capture();
    // Backspace at the start of the second line removes the line break. The lines join and the
    // cursor stays at the seam, column 6.
    send(*term, {key("Down"), key("C-a"), key("BSpace")});
    EXPECT_TRUE(editor_shows(*term, "first!second line", 6)) << term->capture();
    // Ctrl+d deletes forward while there is text, as a row above shows, so the editor has to be
    // empty before it can quit.
    term->send_keys({"C-c"});
    // ctrl+d on an empty editor quits.
    ASSERT_TRUE(editor_shows(*term, "", 0));
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);
}

TEST(InteractiveKeys, CommandCompletion) {
    InteractiveFixture f;
    auto term = f.open({}, 100, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("/s");
    ASSERT_TRUE(term->wait_for_text("(1/4)")) << term->capture();
    const std::string screen = term->capture();
    // Each search starts where the previous name was found, so the names must appear in exactly
    // this order and not merely somewhere on the screen.
    std::size_t at = 0;
    for (const char* name : {"settings", "scoped-models", "share", "session"}) {
        const std::size_t found = screen.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << screen;
        at = found;
    }
    EXPECT_NE(screen.find("Open settings menu"), std::string::npos) << screen;
    // Down moves the selection; Enter inserts it and submits nothing.
    term->send_keys({"Down", "Enter"});
    // The command has 14 characters, so column 14 also shows that no space was added behind it,
    // which the trimmed line comparison alone would miss.
    EXPECT_TRUE(editor_shows(*term, "/scoped-models", 14)) << term->capture();
    term->send_keys({"C-c"});
    ASSERT_TRUE(editor_shows(*term, "", 0));
    // A full command word still shows its popup; taking its item would change nothing, so Enter
    // runs the command.
    term->type("/quit");
    ASSERT_TRUE(term->wait_for_text("(1/1)")) << term->capture();
    term->send_keys({"Enter"});
    EXPECT_EQ(term->wait_for_exit(), 0) << term->capture();
    // Neither completing nor running a command may send anything to the model's server.
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(InteractiveKeys, TabCompletesFileAndFolderNames) {
    InteractiveFixture f;
    std::filesystem::create_directories(f.project() / "sources");
    // The file and the folder are created before the app opens, so both are there when Tab looks
    // for names.
    ASSERT_TRUE(write_private_file_atomically(f.project() / "notes.txt", "n"));
    auto term = f.open({}, 100, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("read not");
    term->send_keys({"Tab"});
    ASSERT_TRUE(term->wait_for_text("notes.txt")) << term->capture();
    term->send_keys({"Tab"});
    // The wait between the two Tabs makes sure the first has taken effect. The finished line is 5
    // + 9 = 14 cells, so no space follows the name.
    EXPECT_TRUE(editor_shows(*term, "read notes.txt", 14)) << term->capture();
    term->type(" in sou");
    term->send_keys({"Tab"});
    ASSERT_TRUE(term->wait_for_text("sources/")) << term->capture();
    term->send_keys({"Enter"});
    // Enter completes the folder name and keeps the line in the editor: 14 + 4 + 8 = 26 cells,
    // with the slash as the last character.
    EXPECT_TRUE(editor_shows(*term, "read notes.txt in sources/", 26)) << term->capture();
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(InteractiveKeys, DequeueTakesQueuedMessagesBackIntoTheEditor) {
    InteractiveFixture f;
    const std::string first = text_delta("Working");
    // The reply stalls right after its first delta, which keeps the turn running. Were it to
    // finish, the later messages would start turns of their own and not be queued.
    f.server.respond({.body = first + completion(" on"), .stall_after = first.size()});
    auto term = f.open({}, 100, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->send_keys({"M-Up"});
    ASSERT_TRUE(term->wait_for_text("No queued messages to restore")) << term->capture();
    term->type("start");
    term->send_keys({"Enter"});
    // The turn must be visibly under way before the next Enter, or the message would not be
    // queued.
    ASSERT_TRUE(term->wait_for_text("Working")) << term->capture();
    for (const char* message : {"queued one", "queued two"}) {
        term->type(message);
        term->send_keys({"Enter"});
        // Waiting for the empty editor keeps the second message from being typed onto the first.
        ASSERT_TRUE(editor_shows(*term, "", 0)) << term->capture();
    }
    term->type("draft");
    term->send_keys({"M-Up"});
    ASSERT_TRUE(term->wait_for_text("Restored 2 queued messages to editor")) << term->capture();
    const std::string screen = term->capture();
    // Queued messages come back oldest first, separated by blank lines, and the unsent draft stays
    // last.
    EXPECT_NE(screen.find("queued one\n\nqueued two\n\ndraft"), std::string::npos) << screen;
    EXPECT_TRUE(editor_shows(*term, "draft", 5)) << term->capture();
}

TEST(InteractiveKeys, PastedClipboardImageIsAPrivateFile) {
    InteractiveFixture f;
    const auto bin = f.home.path() / "bin";
    // A temporary folder of its own, so that whatever is found in it later was made by the app.
    const auto tmp = f.home.path() / "tmp";
    std::filesystem::create_directories(tmp);
    script(bin / "wl-paste",
           "case \"$1\" in --list-types) printf 'text/plain\\nimage/png\\n';; *) printf PNGDATA;;"
           " esac\n");
    // Being first in PATH, this failing script hides any real xclip, so the machine's own
    // clipboard cannot affect the test.
    script(bin / "xclip", "exit 1\n");
    // $PATH stays outside the quoted part so that the shell expands it, and exec replaces the
    // shell with the app.
    std::string line = "PATH=" + shell_quote(bin.string()) +
                       ":\"$PATH\" TMPDIR=" + shell_quote(tmp.string()) + " exec";
    for (const auto& word : f.moxel_command({})) line += " " + shell_quote(word);
    auto term = f.open_shell_line(line);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    ASSERT_TRUE(term->resize(200, 24));  // the path fits on the editor's line
    term->send_keys({"C-v"});
    ASSERT_TRUE(term->wait_for_text(".png")) << term->capture();

    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) folders.push_back(entry);
    // Checked with ASSERT because the next lines index the first element.
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folders[0]))
        files.push_back(entry);
    ASSERT_EQ(files.size(), 1u);
    struct stat folder_info {
    }, file_info{};
    ASSERT_EQ(::stat(folders[0].c_str(), &folder_info), 0);
    ASSERT_EQ(::stat(files[0].c_str(), &file_info), 0);
    // The mask drops the file type bits that st_mode also carries. Group and others must have no
    // access to the folder or the file.
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(files[0]).value_or(""), "PNGDATA");
    // The editor holds the path, nothing around it.
    EXPECT_TRUE(term->wait_for_text(files[0].string())) << term->capture();

    // The first key clears the path from the editor, since ctrl+d quits only when it is empty.
    term->send_keys({"C-c", "C-d"});
    ASSERT_TRUE(term->wait_for_exit());
    EXPECT_FALSE(std::filesystem::exists(folders[0]));
}

// A clipboard program that hangs does not stop the app: keys are taken and drawn meanwhile, and
// the program with what it started is killed at the limit.
TEST(InteractiveKeys, HungClipboardProgramIsKilledWhileTheAppGoesOn) {
    InteractiveFixture f;
    const auto bin = f.home.path() / "bin";
    const auto pid_file = f.home.path() / "sleeper";
    // Written under another name and renamed, so the file never exists without its line.
    script(bin / "wl-paste", "sleep 100 & echo $! > " + shell_quote(pid_file.string() + ".new") +
                                 " && mv " + shell_quote(pid_file.string() + ".new") + " " +
                                 shell_quote(pid_file.string()) + "\nexec sleep 100\n");
    script(bin / "xclip", "exit 1\n");
    std::string line = "PATH=" + shell_quote(bin.string()) + ":\"$PATH\" exec";
    for (const auto& word : f.moxel_command({})) line += " " + shell_quote(word);
    auto term = f.open_shell_line(line);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->send_keys({"C-v"});
    // The screen is ignored here. The pid file proves that the clipboard program is already
    // running, so the typing below really happens while it hangs.
    ASSERT_TRUE(
        term->wait_for([&](const std::string&) { return std::filesystem::exists(pid_file); }));
    term->type("still typing");
    EXPECT_TRUE(editor_shows(*term, "still typing", 12)) << term->capture();
    const int sleeper = std::stoi(read_file(pid_file).value_or("0"));
    // A missing file reads as "0". That pid must not reach gone(), because kill() with 0 addresses
    // the caller's own process group.
    ASSERT_GT(sleeper, 0);
    // This is the background sleep started by the script, not the script itself, so it ends early
    // only if the whole group is killed. On its own it would live for 100 seconds.
    EXPECT_TRUE(term->wait_for([&](const std::string&) { return gone(sleeper); }))
        << "the clipboard program's group outlived the limit";
    EXPECT_TRUE(editor_shows(*term, "still typing", 12)) << term->capture();
}

}  // namespace
}  // namespace moxel::testing
