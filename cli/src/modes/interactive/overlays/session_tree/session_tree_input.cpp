// Keys and pastes of the session tree overlay.
#include <variant>

#include "cli/src/modes/interactive/operations/session_operations.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/session_row_text.h"
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"
#include "platform/src/unicode_space.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

// How far a page key moves the selection. Page moves stop at the first and last row, while single
// steps wrap around.
constexpr std::size_t tree_page_rows = 10;

// Must be called only while the open overlay is the session tree, since std::get throws for
// another kind. The reference dies when the overlay is reset.
SessionTreeView& tree_of(KeyTargets& targets) {
    return *std::get<std::unique_ptr<SessionTreeView>>(*targets.overlay);
}

// Takes the edit out of the view before closing it, because the text and entry id are still needed
// below. Text that is blank after trimming becomes an absent label, which clears the old one.
void finish_label_edit(InteractiveApp& app, SessionTreeView& view) {
    TreeLabelEdit edit = std::move(*view.label_edit);
    view.label_edit.reset();
    const std::string_view trimmed = trim_unicode_space(edit.text);
    std::optional<std::string> label;
    if (!trimmed.empty()) label = std::string(trimmed);
    if (const auto found = view.node_of_id.find(edit.entry_id)) {
        // Only the node changes here, so the label shows at the next drawing, while the choice of
        // rows waits for the next rebuild.
        TreeViewNode& node = view.nodes[*found];
        node.label = label;
        node.label_time = label ? std::optional(now_iso_timestamp()) : std::nullopt;
    }
    // Without a session there is nothing to write to, and the label lives in this view alone.
    if (!app.conversation.session()) return;
    // The row keeps the label even when the session cannot take it.
    if (auto appended = app.conversation.append_label(edit.entry_id, label); !appended)
        app.view.set_notice("failed to save label: " + appended.error());
}

void edit_label(InteractiveApp& app, SessionTreeView& view, const KeyPress& key,
                const std::optional<std::string>& text) {
    const Keybindings& bindings = app.keybindings;
    // Bound keys are tested before typed characters, so a key that confirms or cancels does not
    // also end up in the label.
    if (bindings.matches(TuiAction::SelectConfirm, key) ||
        bindings.matches(TuiAction::InputSubmit, key)) {
        finish_label_edit(app, view);
    } else if (bindings.matches(TuiAction::SelectCancel, key) ||
               bindings.matches(AppAction::Interrupt, key)) {
        // Dropping the edit is enough to cancel, since the node's label is not touched until the
        // edit is confirmed.
        view.label_edit.reset();
    } else if (is_backspace(bindings, key)) {
        pop_last_character(view.label_edit->text);
    } else if (auto typed = printable_key_char(key, text)) {
        view.label_edit->text += *typed;
    }
}

// Moves one row and wraps at both ends. With five rows, up from row 0 gives (0 + 5 - 1) % 5 = 4;
// adding the count first keeps the unsigned value from going below zero.
void step_rows(SessionTreeView& view, bool down) {
    const std::size_t count = view.visible.size();
    if (count == 0) return;
    const std::size_t at = std::min(view.selected, count - 1);
    view.selected = down ? (at + 1) % count : (at + count - 1) % count;
}

// Folds are dropped when the query changes, since a fold hides everything below it, including rows
// that would match the new words.
void query_changed(SessionTreeView& view) {
    view.folded.clear();
    rebuild_tree_rows(view);
}

}  // namespace

// Sends a key to the first action it matches. The order matters: an open label edit takes every
// key, bound actions come next, and only a key that matches none of them is typed into the query.
void handle_session_tree_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                             const std::optional<std::string>& text) {
    SessionTreeView& view = tree_of(targets);
    if (view.label_edit) return edit_label(app, view, key, text);
    const Keybindings& bindings = app.keybindings;
    auto is = [&](auto action) { return bindings.matches(action, key); };
    std::optional<std::size_t> selected_node;
    if (view.selected < view.visible.size()) selected_node = view.visible[view.selected];

    if (is(TuiAction::EditorCursorUp) || is(TuiAction::SelectUp)) {
        step_rows(view, false);
    } else if (is(TuiAction::EditorCursorDown) || is(TuiAction::SelectDown)) {
        step_rows(view, true);
    } else if (is(AppAction::TreeFoldOrUp)) {
        if (!selected_node) return;
        const std::string& id = view.nodes[*selected_node].entry.id();
        // The first press folds a row that can fold. On a row already folded, or one that cannot
        // fold, the same key moves up instead.
        if (tree_row_foldable(view, *selected_node) && !view.folded.contains(id)) {
            view.folded.insert(id);
            rebuild_tree_rows(view);
        } else {
            move_up_to_branch(view);
        }
    } else if (is(AppAction::TreeUnfoldOrDown)) {
        if (!selected_node) return;
        const std::string& id = view.nodes[*selected_node].entry.id();
        // erase reports whether the row was folded, so one call both tests and unfolds. Rows are
        // rebuilt only when something was opened.
        if (view.folded.erase(id) > 0) {
            rebuild_tree_rows(view);
        } else {
            move_down_chain(view);
        }
    } else if (is(TuiAction::EditorCursorLeft) || is(TuiAction::SelectPageUp)) {
        // Compared before subtracting because the index is unsigned: from row 4 a page up must
        // give 0, not wrap to a huge number.
        view.selected = view.selected < tree_page_rows ? 0 : view.selected - tree_page_rows;
    } else if (is(TuiAction::EditorCursorRight) || is(TuiAction::SelectPageDown)) {
        // The check for an empty list protects the size() - 1 in the limit below it.
        if (!view.visible.empty())
            view.selected = std::min(view.visible.size() - 1, view.selected + tree_page_rows);
    } else if (is(TuiAction::InputSubmit) || is(TuiAction::SelectConfirm)) {
        if (!selected_node) return;
        // The id is copied because resetting the overlay destroys the view and its nodes. Nothing
        // may use view after the reset, and the overlay is closed before the navigation starts.
        const std::string id = view.nodes[*selected_node].entry.id();
        targets.overlay.reset();
        navigate_session_to(app, id);
    } else if (is(TuiAction::SelectCancel) || is(AppAction::Interrupt)) {
        // Cancel works in two steps: with a query it clears the text and shows the rows again, and
        // without one it closes the overlay.
        if (view.query.empty()) {
            targets.overlay.reset();
            return;
        }
        view.query.clear();
        query_changed(view);
    } else if (is(AppAction::TreeFilterDefault)) {
        set_tree_filter(view, TreeFilter::Default);
    } else if (is(AppAction::TreeFilterNoTools)) {
        toggle_tree_filter(view, TreeFilter::NoTools);
    } else if (is(AppAction::TreeFilterUserOnly)) {
        toggle_tree_filter(view, TreeFilter::UserOnly);
    } else if (is(AppAction::TreeFilterLabeledOnly)) {
        toggle_tree_filter(view, TreeFilter::LabeledOnly);
    } else if (is(AppAction::TreeFilterAll)) {
        toggle_tree_filter(view, TreeFilter::All);
    } else if (is(AppAction::TreeFilterCycleBackward)) {
        cycle_tree_filter(view, false);
    } else if (is(AppAction::TreeFilterCycleForward)) {
        cycle_tree_filter(view, true);
    } else if (is(AppAction::TreeEditLabel)) {
        if (!selected_node) return;
        const TreeViewNode& node = view.nodes[*selected_node];
        // The edit starts from the present label and holds the entry's id, by which the node is
        // looked up again when the edit is finished.
        view.label_edit = TreeLabelEdit{node.entry.id(), node.label.value_or("")};
    } else if (is(AppAction::TreeToggleLabelTimestamp)) {
        view.show_label_time = !view.show_label_time;
    } else if (is_backspace(bindings, key)) {
        // With an empty query nothing changes, so the return also keeps the folds that
        // query_changed would clear.
        if (view.query.empty()) return;
        pop_last_character(view.query);
        query_changed(view);
    } else if (auto typed = printable_key_char(key, text)) {
        view.query += *typed;
        query_changed(view);
    }
}

void paste_into_session_tree(KeyTargets& targets, std::string_view text) {
    SessionTreeView& view = tree_of(targets);
    const std::string line = pasted_field_text(text);
    // A paste follows the same rule as typing: an open label edit takes it first, and then no rows
    // need rebuilding.
    if (view.label_edit) {
        view.label_edit->text += line;
        return;
    }
    view.query += line;
    query_changed(view);
}

}  // namespace moxel
