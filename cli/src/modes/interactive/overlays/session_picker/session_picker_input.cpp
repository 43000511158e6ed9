// Keys and pastes of the session picker: search, scope, sort and filters, rename, delete and
// resume.
#include <variant>

#include "cli/src/modes/interactive/operations/session_operations.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"
#include "cli/src/modes/interactive/overlays/session_row_text.h"
#include "platform/src/unicode_space.h"
#include "session/src/session_file.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

// The overlay slot must hold a SessionPicker: an empty slot is undefined behaviour, another
// overlay throws. The reference dies when the slot is reset or refilled.
SessionPicker& picker_of(KeyTargets& targets) { return std::get<SessionPicker>(*targets.overlay); }

std::size_t row_count(const SessionPicker& picker) {
    return session_picker_rows(picker).rows.size();
}

// Deletes nothing itself: it stores the path in pending_delete, and the file goes on the next
// confirm key in handle_session_picker_key. The open session is refused here, before any
// confirmation is asked for.
void request_delete(SessionPicker& picker) {
    auto path = session_picker_selected_path(picker);
    if (!path) return;
    if (picker.current_path && same_path(*picker.current_path, *path)) {
        picker.status =
            PickerStatus{PickerStatus::Kind::Error, "Cannot delete the currently active session"};
        return;
    }
    picker.pending_delete = std::move(*path);
}

// The name goes through the app's own session when that is the one renamed: a second writer
// would leave the app's copy behind the file.
Status append_name(InteractiveApp& app, const std::filesystem::path& path, std::string_view name) {
    if (const auto& session = app.conversation.session();
        session && same_path(session->path(), path)) {
        auto appended = app.conversation.append_session_info(name);
        if (!appended) return fail(appended.error());
        return {};
    }
    auto session = SessionFile::open(path);
    if (!session) return fail(session.error());
    auto appended = session->append_session_info(name);
    if (!appended) return fail(appended.error());
    return {};
}

void finish_rename(InteractiveApp& app, SessionPicker& picker) {
    // Taken out of the picker first, so rename mode ends whatever follows: a blank name leaves the
    // session as it was, and a failure shows in the status. The name below is a view into this
    // local's text, which must therefore outlive append_name.
    PickerRename rename = std::move(*picker.rename);
    picker.rename.reset();
    const std::string_view name = trim_unicode_space(rename.text);
    if (name.empty()) return;
    if (auto renamed = append_name(app, rename.path, name); !renamed) {
        picker.status =
            PickerStatus{PickerStatus::Kind::Error, "Failed to rename: " + renamed.error()};
        return;
    }
    // The rows still carry the old name from the last read, so the list is read again.
    reload_session_lists(picker, app.overlay_tasks->session_reads, app.events.wake);
}

void resume_selected(InteractiveApp& app, KeyTargets& targets) {
    // A copy of the path, taken before the reset below destroys the picker and its lists. With no
    // row selected the picker stays open.
    auto path = session_picker_selected_path(picker_of(targets));
    if (!path) return;
    // From here on, a SessionPicker reference held by a caller dangles. The picker is also gone
    // when saving or opening fails, and the app then keeps the session it had.
    targets.overlay.reset();
    // The open session too: it is read again from its file.
    if (!save_before_switch(app)) return;
    auto session = SessionFile::open(*path);
    if (!session) {
        app.view.add_note(EntryKind::Error, "cannot open session: " + session.error());
        return;
    }
    // Worked out before the session is moved into switch_session.
    const std::string short_id = shown_session_id(app, *session);
    switch_session(app, std::move(*session));
    app.view.set_notice("resumed " + short_id);
}

// The selection is an index into the rows of the old query, so it goes back to the first row of
// the new ones.
void query_edited(SessionPicker& picker) {
    picker.status.reset();
    picker.selected = 0;
}

}  // namespace

// A key goes to the innermost mode first: a pending delete, then a rename, then the list. The
// first two return whatever the key was, so no list action runs beneath them.
void handle_session_picker_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                               const std::optional<std::string>& text) {
    SessionPicker& picker = picker_of(targets);
    const Keybindings& bindings = app.keybindings;
    auto is = [&](auto action) { return bindings.matches(action, key); };
    const bool confirm = is(TuiAction::SelectConfirm) || is(TuiAction::InputSubmit);
    const bool cancel = is(TuiAction::SelectCancel) || is(AppAction::Interrupt);
    // An Enter held while the rows are read was for the picker as it stood: a later key takes it
    // back (a second Enter holds it again).
    picker.resume_when_read = false;

    if (picker.pending_delete) {
        if (confirm) {
            // Moved out before the reset, which would destroy the path still needed for the
            // deletion.
            const std::filesystem::path path = std::move(*picker.pending_delete);
            picker.pending_delete.reset();
            picker.status = delete_session_file(path);
            // Info means the file is gone from its place, so the list is stale; after an error it
            // is left as it is.
            if (picker.status->kind == PickerStatus::Kind::Info)
                reload_session_lists(picker, app.overlay_tasks->session_reads, app.events.wake);
        } else if (cancel) {
            picker.pending_delete.reset();
        }
        // Keys other than confirm and cancel leave the question standing.
        return;
    }
    if (picker.rename) {
        if (confirm) {
            finish_rename(app, picker);
        } else if (cancel) {
            picker.rename.reset();
        } else if (is_backspace(bindings, key)) {
            pop_last_character(picker.rename->text);
        } else if (auto typed = printable_key_char(key, text)) {
            picker.rename->text += *typed;
        }
        return;
    }

    if (cancel) {
        // Destroys the object that picker refers to, so nothing after this chain may use it; the
        // same holds after resume_selected.
        targets.overlay.reset();
    } else if (confirm && session_picker_loading(picker)) {
        // The rows may still change, so the choice waits for update_open_session_picker, which
        // resumes once loading ends.
        picker.resume_when_read = true;
    } else if (confirm) {
        resume_selected(app, targets);
    } else if (is(TuiAction::InputTab)) {
        toggle_session_scope(picker, app.overlay_tasks->session_reads, app.events.wake);
    } else if (is(AppAction::SessionToggleSort)) {
        // Threaded (0) goes to Recent (1), then Fuzzy (2), then (2 + 1) % 3 = 0, Threaded again.
        // The 3 must match the number of SessionSort values.
        picker.sort = static_cast<SessionSort>((static_cast<int>(picker.sort) + 1) % 3);
        picker.selected = 0;
    } else if (is(AppAction::SessionToggleNamedFilter)) {
        picker.named_only = !picker.named_only;
        picker.selected = 0;
    } else if (is(AppAction::SessionTogglePath)) {
        picker.show_path = !picker.show_path;
    } else if (is(AppAction::SessionDelete)) {
        request_delete(picker);
    } else if (is(AppAction::SessionRename)) {
        const auto rows = session_picker_rows(picker).rows;
        if (rows.empty()) return;
        const SessionSummary& summary =
            *rows[effective_selection(picker.selected, rows.size())].summary;
        // Copies the path and name, since a reload may replace the summaries the rows point to. An
        // unnamed session starts with an empty field.
        picker.rename = PickerRename{summary.path, summary.name.value_or("")};
    } else if (is(AppAction::SessionDeleteNoninvasive)) {
        // One key with two uses: it deletes the session only when the query is empty, else it
        // erases a character. It has to be tested before the plain backspace below, or a key bound
        // to both would not reach the delete.
        if (picker.query.empty()) {
            request_delete(picker);
        } else {
            pop_last_character(picker.query);
            query_edited(picker);
        }
    } else if (is(TuiAction::EditorCursorUp) || is(TuiAction::SelectUp)) {
        picker.selected = list_up(picker.selected, row_count(picker));
    } else if (is(TuiAction::EditorCursorDown) || is(TuiAction::SelectDown)) {
        picker.selected = list_down(picker.selected, row_count(picker));
    } else if (is(TuiAction::SelectPageUp) || is(TuiAction::EditorPageUp)) {
        picker.selected = list_page_up(picker.selected, row_count(picker));
    } else if (is(TuiAction::SelectPageDown) || is(TuiAction::EditorPageDown)) {
        picker.selected = list_page_down(picker.selected, row_count(picker));
    } else if (is_backspace(bindings, key)) {
        pop_last_character(picker.query);
        query_edited(picker);
    } else if (auto typed = printable_key_char(key, text)) {
        picker.query += *typed;
        query_edited(picker);
    }
}

bool update_open_session_picker(InteractiveApp& app, KeyTargets& targets) {
    // Null when the slot is empty or holds another overlay; the update still runs then, so that
    // ended reads are collected.
    auto* picker = targets.overlay ? std::get_if<SessionPicker>(&*targets.overlay) : nullptr;
    bool changed = update_session_picker(picker, app.overlay_tasks->session_reads, app.events.wake);
    if (picker && picker->resume_when_read && !session_picker_loading(*picker)) {
        // Cleared before the call, which may destroy the picker. When the finished list has no
        // rows, the picker stays open and the held Enter is spent.
        picker->resume_when_read = false;
        resume_selected(app, targets);
        changed = true;
    }
    return changed;
}

void paste_into_session_picker(KeyTargets& targets, std::string_view text) {
    SessionPicker& picker = picker_of(targets);
    const std::string line = pasted_field_text(text);
    picker.resume_when_read = false;
    // A paste can neither confirm nor cancel a deletion, so it is dropped while one is pending.
    if (picker.pending_delete) return;
    if (picker.rename) {
        picker.rename->text += line;
        return;
    }
    picker.query += line;
    query_edited(picker);
}

}  // namespace moxel
