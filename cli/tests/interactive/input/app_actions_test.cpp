// The application's key actions: their rows, ids and defaults, and that every default key can be
// pressed on a terminal.
#include "cli/src/modes/interactive/input/app_actions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tui/src/input/terminal_input.h"

namespace moxel {
namespace {

// Walks both row tables with one shared id set, then spot-checks the link between enumerators,
// rows and default keys.
TEST(AppActions, TheToolkitsAndTheApplicationsRowsMakeTheDefaults) {
    // The count is pinned twice, over the two tables and over the merged bindings, so a row lost
    // in the merge shows up. Adding or removing an action means changing both numbers.
    EXPECT_EQ(std::size(toolkit_action_rows) + std::size(app_action_rows), 74u);
    EXPECT_EQ(default_app_keybindings().actions().size(), 74u);
    // One set serves both loops: insert reports false for an id already seen, so a repeat within a
    // table or across the two fails.
    std::set<std::string_view> ids;
    for (const auto& row : app_action_rows) {
        EXPECT_TRUE(row.id.starts_with("app.")) << row.id;
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    }
    for (const auto& row : toolkit_action_rows) {
        EXPECT_TRUE(row.id.starts_with("tui.")) << row.id;
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    }
    EXPECT_EQ(action_id(AppAction::ClipboardPasteImage), "app.clipboard.pasteImage");
    // This pins a position as well as a text: a row inserted ahead of index 13 shifts the table
    // and breaks it.
    EXPECT_EQ(app_action_rows[13].description, "Paste an image from the clipboard");
    EXPECT_EQ(action_id(AppAction::TreeFilterCycleBackward), "app.tree.filter.cycleBackward");
    EXPECT_EQ(action_id(TuiAction::SelectCancel), "tui.select.cancel");

    const Keybindings keys = default_app_keybindings();
    KeyPress escape{"escape"};
    EXPECT_TRUE(keys.matches(AppAction::Interrupt, escape));
    // Modifiers must match exactly: the same key with shift added no longer triggers a binding to
    // plain escape.
    escape.shift = true;
    EXPECT_FALSE(keys.matches(AppAction::Interrupt, escape));
    // The positional fields after the name are ctrl, alt and shift, so {"p", true, false, true}
    // below is shift+ctrl+p.
    const KeyPress ctrl_n{"n", true};
    EXPECT_FALSE(keys.matches(AppAction::SessionNew, ctrl_n));  // keyless by default
    // A keyless action still has an entry, an empty list, which is what lets this dereference
    // work.
    EXPECT_TRUE(keys.keys(AppAction::SessionNew)->empty());
    const KeyPress ctrl_shift_p{"p", true, false, true};
    EXPECT_TRUE(keys.matches(AppAction::ModelCycleBackward, ctrl_shift_p));
    EXPECT_FALSE(keys.matches(AppAction::ModelCycleForward, ctrl_shift_p));
}

// One file carries each kind of value, and the checks then follow what became of every entry and
// of actions the file leaves out.
TEST(AppActions, FileOverridesTheApplicationsActions) {
    testing::TempDir dir;
    // The cases are a list with one non-string, an empty list, a bare number, a single string in
    // place of a list, and an id that neither table has.
    dir.write("keybindings.json",
              R"({"app.exit": ["ctrl+d", 5, "ctrl+q"], "app.clear": [], "app.suspend": 7,
                  "app.session.new": "ctrl+alt+n", "future.action": "f5"})");
    const auto loaded = load_app_keybindings(dir.path());
    // Both bad entries share one message. The unknown "future.action" is not reported, and neither
    // is the empty list.
    EXPECT_EQ(loaded.warning, "ignoring invalid keybindings 'app.exit', 'app.suspend' in " +
                                  (dir.path() / "keybindings.json").string());
    const Keybindings& keys = loaded.bindings;
    // Only the 5 is dropped; the valid keys around it stay, in file order.
    EXPECT_EQ(*keys.keys(AppAction::Exit), (std::vector<std::string>{"ctrl+d", "ctrl+q"}));
    // An empty list unbinds the action instead of falling back to its default.
    EXPECT_TRUE(keys.keys(AppAction::Clear)->empty());
    // The number 7 yields no key at all, so the default ctrl+z stays in force.
    EXPECT_TRUE(keys.matches(AppAction::Suspend, KeyPress{"z", true}));
    EXPECT_TRUE(keys.matches(AppAction::SessionNew, KeyPress{"n", true, true}));
    // No enumerator exists for this id, so it can only be matched by its text.
    EXPECT_TRUE(keys.matches_id("future.action", KeyPress{"f5"}));
    EXPECT_TRUE(keys.matches(AppAction::Interrupt, KeyPress{"escape"}));
    EXPECT_TRUE(keys.matches(TuiAction::InputSubmit, KeyPress{"enter"}));
}

// Every key of the default bindings, in the forms terminals send it (legacy first, then the
// kitty protocol the application turns on), must reach its action.
TEST(InputDecoder, EveryDefaultKeyBindingCanBePressed) {
    // Keyed by the exact spelling used in the bindings, which is why both "pageup" and "pageUp"
    // appear. In the kitty forms the number after the semicolon is 1 plus shift 1, alt 2 and ctrl
    // 4: ctrl+c is 99;5, shift+ctrl+p is 112;6 and ctrl+alt+] is 93;7. Escape before b, d or f is
    // split into two literals because a \x escape would take those letters as further hex digits.
    const std::map<std::string, std::vector<std::string>> encodings = {
        {"escape", {"\x1b", "\x1b[27u"}},
        {"ctrl+c", {"\x03", "\x1b[99;5u"}},
        {"ctrl+d", {"\x04", "\x1b[100;5u"}},
        {"shift+tab", {"\x1b[Z", "\x1b[9;2u"}},
        {"ctrl+p", {"\x10", "\x1b[112;5u"}},
        {"shift+ctrl+p", {"\x1b[112;6u", "\x1b[112:80;6u"}},
        {"ctrl+l", {"\x0c", "\x1b[108;5u"}},
        {"ctrl+o", {"\x0f", "\x1b[111;5u"}},
        {"shift+ctrl+o", {"\x1b[111;6u"}},
        {"ctrl+t", {"\x14", "\x1b[116;5u"}},
        {"ctrl+g", {"\x07", "\x1b[103;5u"}},
        {"ctrl+z", {"\x1a", "\x1b[122;5u"}},
        {"alt+enter", {"\x1b\r", "\x1b[13;3u"}},
        {"alt+up", {"\x1b[1;3A", "\x1b\x1b[A"}},
        {"alt+down", {"\x1b[1;3B"}},
        {"alt+left", {"\x1b[1;3D"}},
        {"alt+right", {"\x1b[1;3C"}},
        {"ctrl+left", {"\x1b[1;5D", "\x1bOd"}},
        {"ctrl+right", {"\x1b[1;5C"}},
        {"ctrl+v", {"\x16", "\x1b[118;5u"}},
        {"pageup", {"\x1b[5~"}},
        {"pageUp", {"\x1b[5~"}},
        {"pagedown", {"\x1b[6~"}},
        {"pageDown", {"\x1b[6~"}},
        {"ctrl+u", {"\x15", "\x1b[117;5u"}},
        {"ctrl+n", {"\x0e", "\x1b[110;5u"}},
        {"ctrl+s", {"\x13", "\x1b[115;5u"}},
        {"ctrl+r", {"\x12", "\x1b[114;5u"}},
        {"ctrl+backspace", {"\x1b[127;5u"}},
        {"ctrl+a", {"\x01", "\x1b[97;5u"}},
        {"ctrl+x", {"\x18", "\x1b[120;5u"}},
        {"shift+l", {"L", "\x1b[108:76;2u"}},
        {"shift+t", {"T", "\x1b[116:84;2u"}},
        {"up", {"\x1b[A", "\x1bOA"}},
        {"down", {"\x1b[B", "\x1bOB"}},
        {"left", {"\x1b[D", "\x1bOD"}},
        {"right", {"\x1b[C", "\x1bOC"}},
        {"ctrl+b", {"\x02", "\x1b[98;5u"}},
        {"ctrl+f", {"\x06", "\x1b[102;5u"}},
        {"alt+b",
         {"\x1b"
          "b",
          "\x1b[98;3u"}},
        {"alt+f",
         {"\x1b"
          "f",
          "\x1b[102;3u"}},
        {"home", {"\x1b[H", "\x1bOH", "\x1b[1~"}},
        {"end", {"\x1b[F", "\x1bOF", "\x1b[4~"}},
        {"ctrl+e", {"\x05", "\x1b[101;5u"}},
        {"backspace", {"\x7f", "\x08"}},
        {"delete", {"\x1b[3~"}},
        {"ctrl+w", {"\x17", "\x1b[119;5u"}},
        {"alt+backspace", {"\x1b\x7f", "\x1b[127;3u"}},
        {"alt+d",
         {"\x1b"
          "d",
          "\x1b[100;3u"}},
        {"alt+delete", {"\x1b[3;3~"}},
        {"ctrl+k", {"\x0b", "\x1b[107;5u"}},
        {"ctrl+y", {"\x19", "\x1b[121;5u"}},
        {"alt+y", {"\x1by", "\x1b[121;3u"}},
        {"ctrl+]", {"\x1d", "\x1b[93;5u"}},
        {"ctrl+alt+]", {"\x1b\x1d", "\x1b[93;7u"}},
        {"ctrl+-", {"\x1f", "\x1b[45;5u"}},
        {"alt+z", {"\x1bz", "\x1b[122;3u"}},
        {"shift+enter", {"\x1b[13;2u", "\x1b[27;2;13~"}},
        {"enter", {"\r", "\x1bOM"}},
        {"tab", {"\t"}},
    };
    const Keybindings defaults = default_app_keybindings();
    // The loop starts from the bindings, not from the table above, so a new default key without an
    // encoding fails here, while a table entry that no action uses goes unnoticed.
    for (const auto& [action, specs] : defaults.actions()) {
        for (const auto& spec : specs) {
            const auto found = encodings.find(spec);
            // Has to be fatal, since the next loop dereferences found.
            ASSERT_NE(found, encodings.end()) << "no encoding for " << spec << " of " << action;
            for (const auto& bytes : found->second) {
                // A fresh decoder for each encoding keeps held-back bytes from leaking into the
                // next case.
                InputDecoder decoder;
                auto events = decoder.feed(bytes);
                // A lone escape byte may also begin a longer sequence, so the decoder can hold it
                // until told that nothing follows.
                if (decoder.has_pending()) events = decoder.flush_pending();
                // Exactly one event is required before events[0] is read; two would mean that a
                // sequence was split into separate keys.
                ASSERT_EQ(events.size(), 1u) << spec << " " << ::testing::PrintToString(bytes);
                const auto& key = std::get<KeyEvent>(events[0]).key;
                // Matching goes by this action's id, so a key shared by several actions is checked
                // for each of them.
                EXPECT_TRUE(defaults.matches_id(action, key))
                    << action << " " << spec << " " << ::testing::PrintToString(bytes) << " gave "
                    << key.name;
            }
        }
    }
}

}  // namespace
}  // namespace moxel
