/*
 * Tests key matching first and then the loading of a user's file over the defaults. Matching
 * compares a KeyPress with textual specs such as "ctrl+d", either directly or through the keys
 * bound to an action. For loading, test_defaults joins the toolkit's bindings with the rows of a
 * small test enum, and load_keybindings lays keybindings.json from a temporary folder over them.
 * The result carries both the bindings and an optional warning, and the tests check the two
 * together because a bad file must still leave usable keys.
 */
#include "tui/src/keybindings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

// Each letter in modifiers sets one flag, in whatever order they come: c is ctrl, a alt, s shift
// and w super. So press("]", "ca") is ctrl+alt+].
KeyPress press(std::string name, std::string_view modifiers = "") {
    KeyPress key;
    key.name = std::move(name);
    key.ctrl = modifiers.find('c') != std::string_view::npos;
    key.alt = modifiers.find('a') != std::string_view::npos;
    key.shift = modifiers.find('s') != std::string_view::npos;
    key.super = modifiers.find('w') != std::string_view::npos;
    return key;
}

struct MatchCase {
    TuiAction action;
    KeyPress key;
    bool matches;
};

// The modifiers must be equal, not merely include those of the binding. Ctrl+] jumps forward and
// ctrl+alt+] jumps backward, so a match that ignored the extra alt would let one key press trigger
// both actions. Key names are looser: case is ignored, and esc, return and del stand for escape,
// enter and delete.
TEST(Keybindings, DefaultsMatchExactlyTheirModifiers) {
    const Keybindings keys = toolkit_keybindings();
    const MatchCase cases[] = {
        {TuiAction::SelectCancel, press("escape"), true},
        {TuiAction::SelectCancel, press("escape", "s"), false},
        {TuiAction::SelectCancel, press("esc"), true},  // aliases match both ways
        {TuiAction::EditorJumpBackward, press("]", "ca"), true},
        {TuiAction::EditorJumpBackward, press("]", "c"), false},
        {TuiAction::EditorJumpForward, press("]", "ca"), false},
        {TuiAction::EditorJumpForward, press("]", "c"), true},
        {TuiAction::EditorPageUp, press("pageup"), true},
        {TuiAction::InputSubmit, press("Enter"), true},
        {TuiAction::InputSubmit, press("return"), true},
        {TuiAction::EditorDeleteCharForward, press("del"), true},
        {TuiAction::SelectCancel, press(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys.matches(c.action, c.key), c.matches)
            << action_id(c.action) << " " << c.key.name;
    }
    // An unknown id is simply no match, not an error.
    EXPECT_FALSE(keys.matches_id("no.such.action", press("escape")));
    // Adding or removing a toolkit action changes both counts, and a row inserted before index 14
    // also breaks the description check below.
    EXPECT_EQ(std::size(toolkit_action_rows), 31u);
    EXPECT_EQ(keys.actions().size(), 31u);
    EXPECT_EQ(action_id(TuiAction::EditorCursorUp), "tui.editor.cursorUp");
    EXPECT_EQ(toolkit_action_rows[14].description, "Yank (paste from the kill ring)");
}

// Modifier words have synonyms: control is ctrl, meta and option are alt, cmd and command are
// super. Repeating one changes nothing. The words are case-sensitive, so "Ctrl+x" fails, though
// the key "K" matches "k". An unknown word makes the spec fail instead of being skipped, or
// "hyper+x" would answer to a bare x.
TEST(Keybindings, SpecSyntax) {
    const struct {
        std::string spec;
        KeyPress key;
        bool matches;
    } cases[] = {
        {"control+meta+x", press("x", "ca"), true},
        {"cmd+k", press("k", "w"), true},
        {"option+command+shift+k", press("K", "asw"), true},
        {"ctrl+ctrl+x", press("x", "c"), true},
        {"hyper+x", press("x"), false},  // not a modifier word
        {"Ctrl+x", press("x", "c"), false},
        {"ctrl++", press("+", "c"), false},  // the key part is empty
        {"", press(""), true},
    };
    for (const auto& c : cases) EXPECT_EQ(key_spec_matches(c.spec, c.key), c.matches) << c.spec;
}

// The application's actions are not the toolkit's: a test stands in for one with its own rows.
enum class TestAction { Exit, Clear, Suspend, Keyless };
// One row for each enumerator, in the order of the enum, because action_id uses the enumerator's
// value as the row index.
constexpr ActionRow<TestAction> test_rows[] = {
    {TestAction::Exit, "app.exit", {"ctrl+d"}, "Exit"},
    {TestAction::Clear, "app.clear", {"ctrl+c"}, "Clear"},
    {TestAction::Suspend, "app.suspend", {"ctrl+z"}, "Suspend"},
    {TestAction::Keyless, "app.session.new", {}, "New"},
};
// Two swapped rows would give each action the other's id, so the order is checked at compile time.
static_assert(rows_in_action_order(test_rows));
constexpr std::string_view action_id(TestAction action) {
    return test_rows[static_cast<std::size_t>(action)].id;
}

// Builds a fresh set on each call, so a test can hand it over to the loader and call again for a
// clean one to compare with.
Keybindings test_defaults() {
    Keybindings bindings = toolkit_keybindings();
    bindings.add_defaults(std::span<const ActionRow<TestAction>>(test_rows));
    return bindings;
}

// An entry replaces the default keys of its action instead of adding to them, so enter no longer
// submits once f2 is given. A lone string counts as a list of one, and an empty list unbinds the
// action. Of the list with a 5 in it the two strings are kept, while 7 has no usable key and
// leaves ctrl+z in force.
TEST(Keybindings, FileOverridesSingleActions) {
    testing::TempDir dir;
    dir.write("keybindings.json",
              R"({"app.exit": ["ctrl+d", 5, "ctrl+q"], "app.clear": [], "app.suspend": 7,
                  "app.session.new": "ctrl+alt+n", "future.action": "f5",
                  "tui.input.submit": ["f2"]})");
    const auto loaded = load_keybindings(dir.path(), test_defaults());
    // The values that are no key are skipped, and named.
    EXPECT_EQ(loaded.warning, "ignoring invalid keybindings 'app.exit', 'app.suspend' in " +
                                  (dir.path() / "keybindings.json").string());
    const Keybindings& keys = loaded.bindings;
    EXPECT_EQ(*keys.keys(TestAction::Exit), (std::vector<std::string>{"ctrl+d", "ctrl+q"}));
    EXPECT_TRUE(keys.keys(TestAction::Clear)->empty());
    EXPECT_FALSE(keys.matches(TestAction::Clear, press("c", "c")));
    EXPECT_TRUE(keys.matches(TestAction::Suspend, press("z", "c")));
    EXPECT_TRUE(keys.matches(TestAction::Keyless, press("n", "ca")));
    // An id that no action row declares is kept and can still be matched by its text.
    EXPECT_TRUE(keys.matches_id("future.action", press("f5")));
    EXPECT_TRUE(keys.matches(TuiAction::InputSubmit, press("f2")));
    EXPECT_FALSE(keys.matches(TuiAction::InputSubmit, press("enter")));
    EXPECT_TRUE(keys.matches(TuiAction::SelectCancel, press("escape")));
}

// Every file that cannot be read as keybindings gives the defaults and one warning that says
// what is wrong with it.
TEST(Keybindings, BadFilesFallBackToTheDefaults) {
    const struct {
        std::string content;
        std::string warning;  // {path} stands for the file's path
    } cases[] = {
        {"{\"app.exit\": ", "invalid keybindings JSON: unexpected end of input"},
        {"[\"ctrl+q\"]", "keybindings file must be a JSON object"},
        {"\"x\"", "keybindings file must be a JSON object"},
        {"{\"app.exit\": \"ctrl+\xff\"}", "ignoring {path}: not valid UTF-8"},
        {"{\"app.clear\": 5}", "ignoring invalid keybinding 'app.clear' in {path}"},
        {"{\"app.clear\": {\"key\": \"ctrl+x\"}}",
         "ignoring invalid keybinding 'app.clear' in {path}"},
        {"{\"app.clear\": null, \"app.suspend\": [true]}",
         "ignoring invalid keybindings 'app.clear', 'app.suspend' in {path}"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no file is left over from the one before.
        testing::TempDir dir;
        dir.write("keybindings.json", c.content);
        const auto loaded = load_keybindings(dir.path(), test_defaults());
        std::string warning = c.warning;
        // The 6 is the length of "{path}". A warning without the placeholder, like the one for
        // broken JSON, is compared as it stands.
        if (const auto at = warning.find("{path}"); at != std::string::npos)
            warning.replace(at, 6, (dir.path() / "keybindings.json").string());
        EXPECT_EQ(loaded.warning, warning) << c.content;
        EXPECT_TRUE(loaded.bindings.matches(TestAction::Exit, press("d", "c")));
        // For app.clear, null is an invalid value and not a way to unbind: ctrl+c still works,
        // unlike after the empty list in the test above.
        EXPECT_TRUE(loaded.bindings.matches(TestAction::Clear, press("c", "c")));
    }
    testing::TempDir empty;
    const auto none = load_keybindings(empty.path(), test_defaults());
    // A missing file is the normal case of a user without overrides, so it gives no warning.
    EXPECT_FALSE(none.warning.has_value());
    EXPECT_EQ(none.bindings.actions(), test_defaults().actions());
    // A folder in the file's place cannot be read.
    empty.mkdir("keybindings.json");
    EXPECT_EQ(load_keybindings(empty.path(), test_defaults()).warning,
              "ignoring " + (empty.path() / "keybindings.json").string() + ": not a regular file");
}

}  // namespace
}  // namespace moxel
