// The help text, the selector and the info panel: keys, paste and drawing.
#include <gtest/gtest.h>

#include "cli/src/modes/interactive/commands/app_commands.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/tests/interactive/plain_text.h"

namespace moxel {
namespace {

KeyPress named(std::string name) { return KeyPress{std::move(name)}; }
// The second field is the ctrl flag: ctrl("c") and named("c") share a name and differ only there.
KeyPress ctrl(std::string name) { return KeyPress{std::move(name), true}; }

// An app and the main loop's slots, with an overlay open.
struct OverlayHarness {
    // targets is built from the three slots declared before it and works on those same objects, so
    // keep it below them and don't copy the harness: the copy's targets would still act on the old
    // one.
    InteractiveApp app;
    Editor editor;
    OverlaySlot overlay;
    CompletionSlot completion;
    KeyTargets targets{editor, overlay, completion};

    OverlayHarness() {
        app.keybindings = default_app_keybindings();
        app.theme = builtin_dark_theme();
    }
    // The text a key types travels apart from its name. Left out, the key types nothing, so
    // named("down") can't add to a query.
    void key(const KeyPress& press, std::optional<std::string> text = std::nullopt) {
        handle_overlay_key(app, targets, press, text);
    }
    // Goes byte by byte, each byte serving as both key name and typed text, so it suits ASCII
    // only.
    void type(std::string_view text) {
        for (char c : text) key(named(std::string(1, c)), std::string(1, c));
    }
    // The overlay must be open and of this kind: std::get throws on another one. Don't keep the
    // reference past a key that closes the overlay.
    SelectorState& selector() { return std::get<SelectorState>(*overlay); }
    InfoPanelState& panel() { return std::get<InfoPanelState>(*overlay); }
};

SelectorState theme_selector(std::vector<std::string> labels) {
    std::vector<SelectorItem> items;
    // Label and value are the same text, so the word a test filters by is also the one that enter
    // hands over.
    for (auto& label : labels) items.emplace_back(label, label);
    return SelectorState(SelectorKind::Theme, "Select theme", std::move(items));
}

TEST(HelpText, DefaultKeysAndRebindings) {
    Keybindings keys = default_app_keybindings();
    const std::string text = help_text(keys);
    // Names are padded to 14 columns: "enter" gets nine blanks. "pageup / ctrl+u" is 15 wide, so
    // its label follows after a single blank.
    EXPECT_TRUE(
        text.starts_with("Commands\n  /help         show this help (commands and "
                         "keybindings)\n"));
    EXPECT_NE(text.find("\nKeys\n  enter         submit / accept completion\n  tab           "
                        "autocomplete (commands or file paths)\n"),
              std::string::npos)
        << text;
    // Keys wider than the column keep a blank before their label.
    EXPECT_NE(text.find("\n  pageup / ctrl+u scroll the transcript up\n"), std::string::npos);
    // Rows name keys, never action ids, and say what the key does.
    EXPECT_NE(text.find("\n  /quit         exit (also ctrl+d on an empty line)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  ctrl+o        expand/collapse the output of all tool blocks\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("app."), std::string::npos) << text;
    EXPECT_TRUE(
        text.ends_with("  tab           open the autocomplete popup (\u2191\u2193 move "
                       "\u00b7 tab/enter accept)\n"));

    // An empty list unbinds an action and its row goes away; several keys are joined by " / ".
    keys.set_keys(AppAction::ModelSelect, {});
    keys.set_keys(AppAction::ThinkingCycle, {"ctrl+t", "f2"});
    keys.set_keys(AppAction::Exit, {"ctrl+q"});
    const std::string rebound = help_text(keys);
    EXPECT_EQ(rebound.find("open the model picker"), std::string::npos);
    EXPECT_NE(rebound.find("\n  ctrl+t / f2   cycle the thinking level\n"), std::string::npos);
    EXPECT_NE(rebound.find("\n  /quit         exit (also ctrl+q on an empty line)\n"),
              std::string::npos)
        << rebound;
    // /quit is a command, so its row outlives the unbinding and only the hint in brackets
    // disappears.
    keys.set_keys(AppAction::Exit, {});
    EXPECT_NE(help_text(keys).find("\n  /quit         exit\n"), std::string::npos);
}

// /hotkeys lists every action that has a key, with the keys in force, under where it acts.
TEST(HotkeysText, EveryBoundActionWithItsKeysInForce) {
    Keybindings keys = default_app_keybindings();
    // One action is rebound and one loses its keys, so the text has to follow the bindings passed
    // in and not the defaults.
    keys.set_keys(AppAction::EditorExternal, {"f9"});
    keys.set_keys(TuiAction::EditorUndo, {});
    const std::string text = hotkeys_text(keys);
    // Keys are padded to 16 columns here, so "pageup / ctrl+u" just fits, while the 20 of
    // "ctrl+left / alt+left" push the label along. A row that begins with a heading also pins
    // which action comes first in that section.
    for (const std::string_view row : {
             "Application\n  escape",
             "\n  ctrl+t          Toggle thinking blocks (show/hide all)\n",
             "\n  f9              Open external editor\n",
             "\n  ctrl+z          Suspend to the background (fg to resume)\n",
             "\n  ctrl+v          Paste an image from the clipboard\n",
             "\n  alt+up          Restore queued messages to the editor\n",
             "\n  pageup / ctrl+u Scroll the transcript up\n",
             "\nEditor\n  up              Move cursor up\n",
             "\n  ctrl+y          Yank (paste from the kill ring)\n",
             "\n  shift+enter     Insert a newline\n",
             "\nLists\n  up              Move selection up\n",
             "\nSession picker\n  ctrl+n          Toggle named session filter\n",
             "\nScoped models\n  ctrl+s          Save model selection\n",
             "\nSession tree\n  ctrl+left / alt+left Fold tree branch or move up\n",
         }) {
        EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
    }
    EXPECT_EQ(text.find("Undo"), std::string::npos) << text;
    EXPECT_EQ(text.find("Open session tree"), std::string::npos) << text;  // keyless by default
    EXPECT_TRUE(text.ends_with("  shift+ctrl+o    Tree filter: cycle backward\n")) << text;
}

TEST(Selector, FilterMatchesLabelOrDetailWhateverTheCase) {
    std::vector<SelectorItem> items{{"Claude Sonnet", "a"}, {"gpt", "b"}, {"other", "c"}};
    items[1].detail = "Jason's model";
    SelectorState state(SelectorKind::Model, "Select model", std::move(items));
    // "SON" is found in the label "Claude Sonnet" and in the detail "Jason's model", but in
    // neither text of "other". The matches keep the order of the items.
    state.query = "SON";
    const auto matches = selector_matches(state);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0]->value, "a");
    EXPECT_EQ(matches[1]->value, "b");
}

TEST(Selector, ConfirmTakesTheClampedSelectionAndAppliesTheTheme) {
    OverlayHarness h;
    h.overlay = theme_selector({"no-such-1", "no-such-2", "no-such-3", "no-such-4", "light"});
    // Five items make 4 the last index, so 9 has to be clamped to 4. The theme starts as the dark
    // one, and the other four labels could not produce the name "light".
    h.selector().selected = 9;
    h.key(named("enter"));
    EXPECT_FALSE(h.overlay);
    EXPECT_EQ(h.app.theme.name, "light");
    EXPECT_EQ(h.app.view.notice(), "theme: light");
}

TEST(Selector, TypingDeletingAndPastingEditTheQueryAndResetTheSelection) {
    OverlayHarness h;
    h.overlay = theme_selector({"alpha", "beta", "gamma", "delta"});
    h.key(named("down"));
    h.key(named("down"));
    EXPECT_EQ(h.selector().selected, 2u);
    // Each typed character resets the selection, so it drops from 2 to 0. "ta" leaves two matches,
    // which makes 1 the last index that down can reach.
    h.type("ta");
    EXPECT_EQ(h.selector().query, "ta");
    EXPECT_EQ(h.selector().selected, 0u);
    h.key(named("down"));
    EXPECT_EQ(h.selector().selected, 1u);  // beta, delta
    h.key(named("down"));
    EXPECT_EQ(h.selector().selected, 1u);  // stops at the end
    h.key(named("backspace"));
    EXPECT_EQ(h.selector().query, "t");
    EXPECT_EQ(h.selector().selected, 0u);
    h.key(named("backspace"));
    // Set by hand, because the backspace before has already put it at 0 and a missing reset would
    // go unseen.
    h.selector().selected = 3;
    h.key(named("backspace"));  // empty query: stays empty, selection still reset
    EXPECT_EQ(h.selector().query, "");
    EXPECT_EQ(h.selector().selected, 0u);
    h.key(ctrl("a"), "a");     // a chord types nothing
    h.key(named("ab"), "ab");  // nor does a two-character key text
    EXPECT_EQ(h.selector().query, "");

    h.selector().selected = 2;
    // Line breaks are dropped from a paste, so the two pieces join to "delta". The open overlay
    // takes the text, and the editor below gets none of it.
    handle_overlay_paste(h.app, h.targets, "del\r\nta\n");
    EXPECT_EQ(h.selector().query, "delta");
    EXPECT_EQ(h.selector().selected, 0u);
    EXPECT_TRUE(h.editor.text().empty());
}

TEST(Selector, EnterOnNoMatchStaysOpenAndCancelCloses) {
    OverlayHarness h;
    h.overlay = theme_selector({"dark", "light"});
    // No label contains "zzz", so enter has nothing to confirm: the overlay stays and no notice is
    // set.
    h.type("zzz");
    h.key(named("enter"));
    ASSERT_TRUE(h.overlay);
    EXPECT_EQ(h.app.view.notice(), std::nullopt);
    h.key(ctrl("c"));
    EXPECT_FALSE(h.overlay);
    // The slot is empty after the first cancel, so the second cancel key needs a new overlay.
    h.overlay = theme_selector({"dark"});
    h.key(named("escape"));
    EXPECT_FALSE(h.overlay);
}

TEST(Selector, AThinkingLevelThatIsNoLevelWordDoesNothing) {
    OverlayHarness h;
    h.app.models.set_thinking_level(ThinkingLevel::Low);
    // Level words are lower case, so "High" is not one. Enter takes the first item: the overlay
    // closes but the level stays Low, where picking the second item would have raised it.
    std::vector<SelectorItem> items{{"High", "High"}, {"high", "high"}};
    h.overlay = SelectorState(SelectorKind::ThinkingLevel, "Thinking level", std::move(items));
    h.key(named("enter"));
    EXPECT_FALSE(h.overlay);
    EXPECT_EQ(h.app.models.thinking_level(), ThinkingLevel::Low);
    // The counterpart with a valid word shows that the same path does set the level.
    h.overlay = SelectorState(SelectorKind::ThinkingLevel, "Thinking level",
                              {SelectorItem("high", "high")});
    h.key(named("enter"));
    EXPECT_EQ(h.app.models.thinking_level(), ThinkingLevel::High);
}

TEST(Selector, DrawsATenRowWindowAroundTheSelection) {
    OverlayHarness h;
    std::vector<std::string> labels;
    for (int i = 0; i < 25; ++i) labels.push_back("item" + std::to_string(i));
    SelectorState state = theme_selector(labels);
    state.selected = 12;
    auto lines = plain_lines(selector_lines(h.app, state, 40, 24));
    // Title, query line, ten items and the key hint make 13. The selected item 12 sits at the
    // bottom of the window, so the first one shown is 12 - 9 = 3.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], " Select theme");
    EXPECT_EQ(lines[1], " > type to filter\u2026");
    EXPECT_EQ(lines[2], "  item3");
    EXPECT_EQ(lines[11], "\u258c item12");
    EXPECT_EQ(lines[12], " \u2191\u2193 move \u00b7 enter select \u00b7 esc cancel");

    // The selection is still 12 while nothing matches, so drawing must cope with an index beyond
    // the matches.
    state.query = "none";
    lines = plain_lines(selector_lines(h.app, state, 40, 24));
    EXPECT_EQ(lines[1], " > none");
    EXPECT_EQ(lines[2], "  (no matches)");
}

TEST(Selector, ModelPickerForm) {
    OverlayHarness h;
    std::vector<SelectorItem> items{{"m1", "p/m1"}, {"m2", "p/m2"}};
    items[0].detail = "p";
    items[0].note = "Model One";
    items[0].current = true;
    SelectorState state(SelectorKind::Model, "Select model", std::move(items));
    auto lines = plain_lines(selector_lines(h.app, state, 30, 24));
    // The model picker has a layout of its own: rules at top and bottom, the query on row 4 and
    // the items from row 6. The detail goes in brackets, the current model gets a tick, and the
    // counter is one-based, so index 0 of two items reads (1/2).
    ASSERT_EQ(lines.size(), 12u);
    std::string rule;
    // The rule character takes several bytes in UTF-8, so the string is built by appending and not
    // with a repeat count of one char.
    for (int i = 0; i < 30; ++i) rule += "\u2500";
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[11], rule);
    EXPECT_EQ(lines[4], "> ");
    EXPECT_EQ(lines[6], "\u2192 m1 [p] \u2713");
    EXPECT_EQ(lines[7], "  m2");
    EXPECT_EQ(lines[8], "  (1/2)");
    EXPECT_EQ(lines[9], "  Model Name: Model One");
    state.query = "zz";
    lines = plain_lines(selector_lines(h.app, state, 30, 24));
    EXPECT_EQ(lines[6], "  No matching models");
    EXPECT_EQ(lines[7], "");
}

// The final newline must not count as another, empty line: 20 lines in a body of 16 scroll to 4,
// not 5.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(InfoPanel, KeysScrollByOneLineAndClose) {
    OverlayHarness h;
    // Twenty lines leave four steps to scroll, so three presses of pagedown, at one line each,
    // don't reach the end.
    h.overlay = InfoPanelState("Help", numbered_lines(20));
    for (int i = 0; i < 3; ++i) h.key(named("pagedown"));
    EXPECT_EQ(h.panel().scroll, 3);
    h.panel().scroll = 0;
    // At the top, up leaves the signed offset at 0 and doesn't take it below.
    h.key(named("up"));
    EXPECT_EQ(h.panel().scroll, 0);
    h.key(ctrl("c"));  // the select-cancel keys are not the panel's
    ASSERT_TRUE(h.overlay);
    h.key(ctrl("d"));
    EXPECT_FALSE(h.overlay);
}

TEST(InfoPanel, DrawsSixteenBodyLinesFromTheScrollOffset) {
    OverlayHarness h;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
    InfoPanelState state("Changelog", text);
    state.scroll = 2;
    auto lines = plain_lines(info_panel_lines(h.app, state, 40, 24));
    // Title, 16 body lines and the key hint make 18. From offset 2 the last body line is 2 + 16 -
    // 1 = 17, and the carriage returns of the input don't show.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], " Changelog");
    EXPECT_EQ(lines[1], " line 2");
    EXPECT_EQ(lines[16], " line 17");
    EXPECT_EQ(lines[17], " \u2191\u2193 scroll \u00b7 esc close");

    // Past the end the last page shows.
    state.scroll = 40;
    // With 30 lines the last page starts at 30 - 16 = 14, so an offset of 40 is drawn as 14.
    lines = plain_lines(info_panel_lines(h.app, state, 40, 24));
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[1], " line 14");
    EXPECT_EQ(lines[16], " line 29");

    // Long lines wrap one column short of the width; control characters are shown, not sent.
    InfoPanelState wide("Settings", "Tools: read, bash, edit, write\x1b]0;x\x07");
    lines = plain_lines(info_panel_lines(h.app, wide, 16, 24));
    EXPECT_EQ(lines[1], " Tools: read,");
    // The raw lines are searched, because plain_lines removes escape sequences and would hide one
    // that got through.
    for (const auto& line : info_panel_lines(h.app, wide, 16, 24))
        EXPECT_EQ(line.find("\x1b]"), std::string::npos);
}

// Down stops where the last line is the last shown, as wrapped at the terminal's width: no key
// scrolls the text out of sight, and Up moves it at once.
TEST(InfoPanel, ScrollingStopsAtTheEndOfTheText) {
    struct Case {
        std::size_t columns;
        std::string text;
        int end;           // the scroll that shows the last line last
        std::string last;  // the last row drawn then
    };
    // A row holds 29 characters at 30 columns, so 50 split into 29 and 21.
    const std::string wide(50, 'w');  // two rows at 30 columns
    // The ends are the wrapped rows less 16: 20 - 16 = 4, then 0 because ten lines fit, then 14 +
    // 2 + 2 - 16 = 2.
    for (const Case& c :
         {Case{80, numbered_lines(20), 4, " line 19"}, Case{80, numbered_lines(10), 0, " line 9"},
          Case{30, numbered_lines(14) + wide + "\n" + wide, 2, " " + std::string(21, 'w')}}) {
        SCOPED_TRACE(c.last);
        OverlayHarness h;
        // The key handler needs the width used for drawing to find the end. At 80 columns the
        // third text would be 16 rows and not scroll at all.
        h.targets.columns = c.columns;
        h.overlay = InfoPanelState("Hotkeys", c.text);
        // Thirty presses go beyond each end, so an offset that kept counting would show up as 30.
        for (int i = 0; i < 30; ++i) h.key(named("down"));
        EXPECT_EQ(h.panel().scroll, c.end);
        const auto lines = plain_lines(info_panel_lines(h.app, h.panel(), c.columns, 24));
        ASSERT_GE(lines.size(), 3u);
        // The last line is the key hint, so the text ends one above it. A short text gets no
        // padding rows.
        EXPECT_EQ(lines[lines.size() - 2], c.last);
        h.key(named("up"));
        EXPECT_EQ(h.panel().scroll, std::max(c.end - 1, 0));
    }
}

}  // namespace
}  // namespace moxel
