/*
 * Checks cursor motions, deletions, kills, yanks, undo and jumps by comparing texts in which the
 * cursor is drawn in place. A marked string is turned into an editor, the actions change that
 * editor one after another, and the result is written back in the same notation, so one comparison
 * covers both text and cursor. Tables of cases do this for a single outcome. Tests that look at
 * the kill ring, the undo steps or the jump mode between actions drive an editor by hand.
 */
#include "tui/src/editor/editor_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tui/src/code_point.h"

namespace moxel {
namespace {

// Texts in these tests show the cursor as "|".
Editor editor_from(std::string_view marked) {
    // The string must hold a bar: without one, `bar + 1` wraps to 0 and the text is set twice
    // over, "ab" becoming "abab".
    const std::size_t bar = marked.find('|');
    Editor editor;
    editor.set_text(std::string(marked.substr(0, bar)));
    // Setting only the text before the bar leaves the cursor at its end, which gives the line and
    // column without counting breaks or code points here. The full text is set next and the cursor
    // put back.
    const std::size_t line = editor.line, column = editor.column;
    editor.set_text(std::string(marked.substr(0, bar)) + std::string(marked.substr(bar + 1)));
    editor.line = line;
    editor.column = column;
    // Starts with no undo steps, so the tests count only those made by their own actions.
    editor.undo.clear();
    return editor;
}

// The inverse of `editor_from`. Columns index code points, so the line is cut before it is
// encoded: an accented letter counts as one column whatever its length in bytes.
std::string marked(const Editor& editor) {
    std::string out;
    for (std::size_t i = 0; i < editor.lines.size(); ++i) {
        if (i > 0) out += '\n';
        const std::u32string_view line = editor.lines[i];
        // A cursor line outside the text leaves the output without a bar, so the comparison with a
        // marked string fails.
        if (i != editor.line) {
            out += encode_code_points(line);
            continue;
        }
        out += encode_code_points(line.substr(0, editor.column)) + "|" +
               encode_code_points(line.substr(editor.column));
    }
    return out;
}

using Action = std::function<void(Editor&)>;

// The actions run in order on one editor, so an early one can prepare state, such as the kill ring
// or the jump mode, for a later one.
struct Case {
    const char* name;
    std::string before;
    std::vector<Action> actions;
    std::string after;
};

// Each case gets a fresh editor, and a failed expectation doesn't stop the cases after it.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor = editor_from(c.before);
        for (const auto& action : c.actions) action(editor);
        EXPECT_EQ(marked(editor), c.after);
    }
}

// Both searches first pass over non-word characters, then over one word: from 4 in "abc def" the
// blank is skipped and the start found is 0. With no word left they stop at the edge of the text,
// as in "a--", where the end is 3.
TEST(EditorActions, WordBoundaries) {
    EXPECT_EQ(word_start(U"abc def", 7), 4u);
    EXPECT_EQ(word_end(U"abc def", 0), 3u);
    EXPECT_EQ(word_start(U"abc def", 4), 0u);
    EXPECT_EQ(word_end(U"abc def", 3), 7u);
    EXPECT_EQ(word_start(U"  ", 2), 0u);
    EXPECT_EQ(word_end(U"a--", 1), 3u);
    EXPECT_EQ(word_start(U"foo_bar9", 8), 0u);
    // Accented letters and other scripts are word characters.
    EXPECT_EQ(word_start(U"café crème", 10), 5u);
    EXPECT_EQ(word_end(U"naïve über", 0), 5u);
    EXPECT_EQ(word_end(U"日本語 x", 0), 3u);
}

TEST(EditorActions, Motions) {
    run_cases({
        {"up keeps the column within the shorter line", "ab\nxyz|", {cursor_up}, "ab|\nxyz"},
        {"up on the first line stays", "a|b", {cursor_up}, "a|b"},
        {"down", "a|bc\nxyz", {cursor_down}, "abc\nx|yz"},
        {"down on the last line stays", "ab\nx|y", {cursor_down}, "ab\nx|y"},
        {"line start and end", "ab\ncd|e", {cursor_line_start}, "ab\n|cde"},
        {"line end", "a|bc\nd", {cursor_line_end}, "abc|\nd"},
        {"word left from the end", "foo bar|", {cursor_word_left}, "foo |bar"},
        {"word left over blanks", "foo  |bar", {cursor_word_left}, "|foo  bar"},
        {"word left at the line start goes up", "ab\n|cd", {cursor_word_left}, "ab|\ncd"},
        {"word right", "|foo bar", {cursor_word_right}, "foo| bar"},
        {"word right over punctuation", "foo|, bar", {cursor_word_right}, "foo, bar|"},
        {"word right at the line end goes down", "ab|\ncd", {cursor_word_right}, "ab\n|cd"},
        {"word motion over accented words",
         "élan vité|",
         {cursor_word_left, cursor_word_left},
         "|élan vité"},
    });
}

TEST(EditorActions, DeletionsAndKills) {
    run_cases({
        {"delete forward", "a|bc", {delete_forward}, "a|c"},
        {"delete forward joins the next line", "ab|\ncd", {delete_forward}, "ab|cd"},
        {"delete forward at the very end", "ab|", {delete_forward}, "ab|"},
        {"kill to line end", "ab|cd\nx", {kill_to_line_end}, "ab|\nx"},
        {"kill to line end at its end kills the break", "ab|\ncd", {kill_to_line_end}, "ab|cd"},
        {"kill to line start", "x\nab|cd", {kill_to_line_start}, "x\n|cd"},
        {"kill word backward", "foo bar|", {kill_word_backward}, "foo |"},
        {"kill word backward takes the blanks", "foo bar  |", {kill_word_backward}, "foo |"},
        {"kill word forward", "|foo bar", {kill_word_forward}, "| bar"},
        {"kill word forward at the end", "foo|", {kill_word_forward}, "foo|"},
    });
}

TEST(EditorActions, KillsFeedTheRingAndUndo) {
    Editor editor = editor_from("one two| three");
    // The ring grows at its back, so the newest kill is the last element.
    kill_word_backward(editor);
    EXPECT_EQ(editor.kill_ring, std::vector<std::string>{"two"});
    kill_to_line_end(editor);
    EXPECT_EQ(editor.kill_ring, (std::vector<std::string>{"two", " three"}));
    EXPECT_EQ(marked(editor), "one |");
    // Each kill is an undo step of its own, hence two calls.
    undo(editor);
    undo(editor);
    EXPECT_EQ(marked(editor), "one two| three");
    // Nothing to kill: no ring entry and no undo step.
    Editor empty = editor_from("|");
    kill_to_line_end(empty);
    kill_word_backward(empty);
    EXPECT_TRUE(empty.kill_ring.empty());
    EXPECT_TRUE(empty.undo.empty());
}

TEST(EditorActions, YankAndYankPop) {
    // Fills the ring directly, oldest first. `yank` takes "third" from the back, and each
    // `yank_pop` steps towards the front before wrapping round.
    const auto kills = [](Editor& editor) { editor.kill_ring = {"first", "sec\nond", "third"}; };
    run_cases({
        {"yank inserts the newest kill", "a|b", {kills, yank}, "athird|b"},
        {"yank-pop replaces it by the older ones in turn",
         "a|b",
         {kills, yank, yank_pop},
         "asec\nond|b"},
        {"yank-pop twice, across a line break",
         "a|b",
         {kills, yank, yank_pop, yank_pop},
         "afirst|b"},
        {"the ring turns round", "a|b", {kills, yank, yank_pop, yank_pop, yank_pop}, "athird|b"},
        {"yank-pop without a yank does nothing", "a|b", {kills, yank_pop}, "a|b"},
        {"a motion ends the yank run",
         "a|b",
         {kills, yank, [](Editor& e) { e.cursor_left(); }, [](Editor& e) { e.cursor_right(); },
          yank_pop},
         "athird|b"},
        {"yank with an empty ring", "a|b", {yank}, "a|b"},
    });
    // One undo after a yank and its pops returns to the text before the yank.
    Editor editor = editor_from("a|b");
    editor.kill_ring = {"x", "yy"};
    yank(editor);
    // The yank gives "ayy|b"; the pop removes those two characters and puts "x" in their place.
    yank_pop(editor);
    EXPECT_EQ(marked(editor), "ax|b");
    undo(editor);
    EXPECT_EQ(marked(editor), "a|b");
}

TEST(EditorActions, YankPopStopsAtTheStartOfTheText) {
    // The yanked text was edited away behind the yank's back: removal stops at the start.
    Editor editor = editor_from("ab|");
    editor.kill_ring = {"x", "longer"};
    // Set by hand to pose as a yank that just ran. The newest entry, "longer", has six characters
    // but only two stand before the cursor, so both go and "x" is inserted.
    editor.yank_active = true;
    yank_pop(editor);
    EXPECT_EQ(marked(editor), "x|");
}

TEST(EditorActions, UndoAndRedo) {
    Editor editor = editor_from("|");
    // Two insertions in a row stay separate undo steps.
    editor.insert_text("one");
    editor.insert_text(" two");
    undo(editor);
    EXPECT_EQ(marked(editor), "one|");
    undo(editor);
    EXPECT_EQ(marked(editor), "|");
    undo(editor);  // nothing left
    EXPECT_EQ(marked(editor), "|");
    redo(editor);
    redo(editor);
    EXPECT_EQ(marked(editor), "one two|");
    redo(editor);
    EXPECT_EQ(marked(editor), "one two|");
    undo(editor);
    editor.insert_text("!");  // a new edit forgets what could be redone
    redo(editor);
    EXPECT_EQ(marked(editor), "one!|");
}

TEST(EditorActions, JumpToCharacter) {
    const auto forward = [](Editor& editor) { editor.jump_mode = JumpMode::Forward; };
    const auto backward = [](Editor& editor) { editor.jump_mode = JumpMode::Backward; };
    // The returned action outlives this call, so it captures the character by value.
    const auto to = [](char32_t c) {
        return [c](Editor& editor) { jump_to_character(editor, c); };
    };
    // The direction has to be set before the jump, which reads it from the editor. In "|abab" the
    // search for "a" starts after index 0 and lands on 2.
    run_cases({
        {"forward skips the character under the cursor", "|abab", {forward, to(U'a')}, "ab|ab"},
        {"forward onto a later line", "a|b\ncdb", {forward, to(U'd')}, "ab\nc|db"},
        {"forward, not found", "a|bc", {forward, to(U'z')}, "a|bc"},
        {"backward", "abab|", {backward, to(U'b')}, "aba|b"},
        {"backward skips the cursor's own place", "ab|ab", {backward, to(U'a')}, "|abab"},
        {"backward onto an earlier line, its last match",
         "xax\nb|c",
         {backward, to(U'x')},
         "xa|x\nbc"},
        {"accented character", "|naïve", {forward, to(U'ï')}, "na|ïve"},
    });
    Editor editor = editor_from("|ab");
    editor.jump_mode = JumpMode::Forward;
    jump_to_character(editor, U'b');
    // The mode lasts for one jump.
    EXPECT_EQ(editor.jump_mode, JumpMode::None);
}

TEST(EditorActions, LineBreak) {
    run_cases({
        {"splits the line", "ab|cd", {insert_line_break}, "ab\n|cd"},
        {"at the end adds an empty line", "ab|", {insert_line_break}, "ab\n|"},
        {"undone in one step", "ab|cd", {insert_line_break, undo}, "ab|cd"},
    });
}

}  // namespace
}  // namespace moxel
