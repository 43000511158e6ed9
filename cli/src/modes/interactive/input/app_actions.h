/*
 * Ties each application action to a stable text id, its default keys and a description, all in one
 * compile-time table. The enumerators double as indexes into that table: `action_id` turns an
 * action into its id by position, so enum and rows must keep the same order. `AnyAction` reduces
 * an action of either enum to its id, which lets one list mix both kinds. The two functions at the
 * end feed the rows into a `Keybindings` object, first as plain defaults and then with the user's
 * overrides applied.
 */
#pragma once
// The application's own key actions, registered with the toolkit's: each has its row of default
// keys here, and a key handler names it by its enum, so a misspelt action does not compile. The
// ids are what keybindings.json names. Actions under app.session.*, app.models.* and app.tree.*
// act in their overlays; app.session.new, .tree, .fork and .resume (keyless by default) act
// where the editor has the keys.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "tui/src/keybindings.h"

namespace moxel {

// The values count up from 0 and serve as row numbers in `app_action_rows`. A new action therefore
// needs its row at the same place in the table, and moving an enumerator means moving its row too.
enum class AppAction {
    Interrupt,
    Clear,
    Exit,
    ThinkingCycle,
    ModelCycleForward,
    ModelCycleBackward,
    ModelSelect,
    ToolsExpand,
    ThinkingToggle,
    EditorExternal,
    Suspend,
    MessageFollowUp,
    MessageDequeue,
    ClipboardPasteImage,
    ScrollUp,
    ScrollDown,
    // The session actions reuse default keys of the rows above: ctrl+p also cycles models and
    // ctrl+d also exits. A key alone does not name one action, so a handler has to ask for the
    // actions of its own context.
    SessionToggleNamedFilter,
    SessionTogglePath,
    SessionToggleSort,
    SessionRename,
    SessionDelete,
    SessionDeleteNoninvasive,
    // This and the next three have empty key lists in the table. Their rows are still needed,
    // because they supply the ids and keep the later rows at their right positions.
    SessionNew,
    SessionTree,
    SessionFork,
    SessionResume,
    // Here too the defaults overlap with other groups: ctrl+s also sorts sessions, ctrl+p also
    // toggles session paths, and alt+up also restores queued messages.
    ModelsSave,
    ModelsEnableAll,
    ModelsClearAll,
    ModelsToggleProvider,
    ModelsReorderUp,
    ModelsReorderDown,
    TreeFoldOrUp,
    TreeUnfoldOrDown,
    TreeEditLabel,
    TreeToggleLabelTimestamp,
    // The filter defaults take over keys that mean something else outside the tree, such as ctrl+t
    // for thinking blocks, ctrl+l for the model selector and ctrl+o for tool output. A change to
    // one of these rows leaves the other meaning as it is.
    TreeFilterDefault,
    TreeFilterNoTools,
    TreeFilterUserOnly,
    TreeFilterLabeledOnly,
    TreeFilterAll,
    TreeFilterCycleForward,
    TreeFilterCycleBackward,
};

// Each row holds the action, its id, its default keys (none, one or several) and the text that
// describes it. Renaming an id cuts off the entries in users' keybindings.json that use the old
// one, while the enumerator can be renamed freely. Being inline, the table is one object shared by
// all files that include this header.
inline constexpr ActionRow<AppAction> app_action_rows[] = {
    {AppAction::Interrupt, "app.interrupt", {"escape"}, "Cancel or abort"},
    {AppAction::Clear, "app.clear", {"ctrl+c"}, "Abort the running turn / clear the editor"},
    {AppAction::Exit, "app.exit", {"ctrl+d"}, "Exit when the editor is empty"},
    {AppAction::ThinkingCycle, "app.thinking.cycle", {"shift+tab"}, "Cycle thinking level"},
    {AppAction::ModelCycleForward, "app.model.cycleForward", {"ctrl+p"}, "Cycle to the next model"},
    {AppAction::ModelCycleBackward,
     "app.model.cycleBackward",
     {"shift+ctrl+p"},
     "Cycle to the previous model"},
    {AppAction::ModelSelect, "app.model.select", {"ctrl+l"}, "Open the model selector"},
    {AppAction::ToolsExpand,
     "app.tools.expand",
     {"ctrl+o"},
     "Toggle tool output (expand/collapse all)"},
    {AppAction::ThinkingToggle,
     "app.thinking.toggle",
     {"ctrl+t"},
     "Toggle thinking blocks (show/hide all)"},
    {AppAction::EditorExternal, "app.editor.external", {"ctrl+g"}, "Open external editor"},
    {AppAction::Suspend, "app.suspend", {"ctrl+z"}, "Suspend to the background (fg to resume)"},
    {AppAction::MessageFollowUp,
     "app.message.followUp",
     {"alt+enter"},
     "Insert a newline in the editor"},
    {AppAction::MessageDequeue,
     "app.message.dequeue",
     {"alt+up"},
     "Restore queued messages to the editor"},
    {AppAction::ClipboardPasteImage,
     "app.clipboard.pasteImage",
     {"ctrl+v"},
     "Paste an image from the clipboard"},
    {AppAction::ScrollUp, "app.scroll.up", {"pageup", "ctrl+u"}, "Scroll the transcript up"},
    {AppAction::ScrollDown, "app.scroll.down", {"pagedown"}, "Scroll the transcript down"},
    {AppAction::SessionToggleNamedFilter,
     "app.session.toggleNamedFilter",
     {"ctrl+n"},
     "Toggle named session filter"},
    {AppAction::SessionTogglePath,
     "app.session.togglePath",
     {"ctrl+p"},
     "Toggle session path display"},
    {AppAction::SessionToggleSort,
     "app.session.toggleSort",
     {"ctrl+s"},
     "Toggle session sort mode"},
    {AppAction::SessionRename, "app.session.rename", {"ctrl+r"}, "Rename session"},
    {AppAction::SessionDelete, "app.session.delete", {"ctrl+d"}, "Delete session"},
    {AppAction::SessionDeleteNoninvasive,
     "app.session.deleteNoninvasive",
     {"ctrl+backspace"},
     "Delete session when query is empty"},
    {AppAction::SessionNew, "app.session.new", {}, "Start a new session"},
    {AppAction::SessionTree, "app.session.tree", {}, "Open session tree"},
    {AppAction::SessionFork, "app.session.fork", {}, "Fork current session"},
    {AppAction::SessionResume, "app.session.resume", {}, "Resume a session"},
    {AppAction::ModelsSave, "app.models.save", {"ctrl+s"}, "Save model selection"},
    {AppAction::ModelsEnableAll, "app.models.enableAll", {"ctrl+a"}, "Enable all models"},
    {AppAction::ModelsClearAll, "app.models.clearAll", {"ctrl+x"}, "Clear all models"},
    {AppAction::ModelsToggleProvider,
     "app.models.toggleProvider",
     {"ctrl+p"},
     "Toggle all models for provider"},
    {AppAction::ModelsReorderUp, "app.models.reorderUp", {"alt+up"}, "Move model up in order"},
    {AppAction::ModelsReorderDown,
     "app.models.reorderDown",
     {"alt+down"},
     "Move model down in order"},
    {AppAction::TreeFoldOrUp,
     "app.tree.foldOrUp",
     {"ctrl+left", "alt+left"},
     "Fold tree branch or move up"},
    {AppAction::TreeUnfoldOrDown,
     "app.tree.unfoldOrDown",
     {"ctrl+right", "alt+right"},
     "Unfold tree branch or move down"},
    {AppAction::TreeEditLabel, "app.tree.editLabel", {"shift+l"}, "Edit tree label"},
    {AppAction::TreeToggleLabelTimestamp,
     "app.tree.toggleLabelTimestamp",
     {"shift+t"},
     "Toggle tree label timestamps"},
    {AppAction::TreeFilterDefault,
     "app.tree.filter.default",
     {"ctrl+d"},
     "Tree filter: default view"},
    {AppAction::TreeFilterNoTools,
     "app.tree.filter.noTools",
     {"ctrl+t"},
     "Tree filter: hide tool results"},
    {AppAction::TreeFilterUserOnly,
     "app.tree.filter.userOnly",
     {"ctrl+u"},
     "Tree filter: user messages only"},
    {AppAction::TreeFilterLabeledOnly,
     "app.tree.filter.labeledOnly",
     {"ctrl+l"},
     "Tree filter: labeled entries only"},
    {AppAction::TreeFilterAll, "app.tree.filter.all", {"ctrl+a"}, "Tree filter: show all entries"},
    {AppAction::TreeFilterCycleForward,
     "app.tree.filter.cycleForward",
     {"ctrl+o"},
     "Tree filter: cycle forward"},
    {AppAction::TreeFilterCycleBackward,
     "app.tree.filter.cycleBackward",
     {"shift+ctrl+o"},
     "Tree filter: cycle backward"},
};
// Stops the build when the rows and the enum drift apart. Without it a swapped pair would compile
// and `action_id` would quietly return the neighbour's id.
static_assert(rows_in_action_order(app_action_rows));

// A plain index without a search: `AppAction::Exit` has the value 2, and row 2 holds "app.exit".
// The argument must be a real enumerator, since the index is not checked at run time.
constexpr std::string_view action_id(AppAction action) {
    return app_action_rows[static_cast<std::size_t>(action)].id;
}

// An action of the application or of the toolkit, for tables that list both; none when empty.
struct AnyAction {
    // Leaves `id` empty, which marks an entry that has no action.
    constexpr AnyAction() = default;
    // Not explicit on purpose of use: a table can write the bare enumerator where an `AnyAction`
    // is expected. Only the id is kept, so which enum it came from can be told afterwards only by
    // the id's text.
    constexpr AnyAction(AppAction action) : id(action_id(action)) {}
    constexpr AnyAction(TuiAction action) : id(action_id(action)) {}
    std::string_view id;
};

// The toolkit's bindings and the application's.
Keybindings default_app_keybindings();

// The defaults with the overrides of `config_dir`/keybindings.json (see load_keybindings).
LoadedKeybindings load_app_keybindings(const std::filesystem::path& config_dir);

}  // namespace moxel
