/*
 * Handles the keys and draws the rows of the list from which a stored credential is removed. Both
 * functions pass the stored selection through the same clamp, so the highlighted row is the one
 * that a confirm logs out. A confirm closes the picker first and then hands the provider's id to
 * `logout_provider`.
 */
#include "cli/src/modes/interactive/overlays/logout_picker.h"

#include "cli/src/modes/interactive/overlays/login_menu.h"
#include "cli/src/modes/interactive/overlays/model_overlay_style.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"

namespace moxel {

void handle_logout_picker_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key) {
    auto& state = std::get<LogoutPickerState>(*targets.overlay);
    const Keybindings& bindings = app.keybindings;
    const std::size_t count = state.entries.size();
    // The bindings are tried from top to bottom, so a key bound to both cancel and confirm
    // cancels.
    if (bindings.matches(AppAction::Interrupt, key) ||
        bindings.matches(TuiAction::SelectCancel, key)) {
        targets.overlay.reset();
    } else if (bindings.matches(TuiAction::EditorCursorUp, key) ||
               bindings.matches(TuiAction::SelectUp, key)) {
        state.selected = list_up(state.selected, count);
    } else if (bindings.matches(TuiAction::EditorCursorDown, key) ||
               bindings.matches(TuiAction::SelectDown, key)) {
        state.selected = list_down(state.selected, count);
    } else if (bindings.matches(TuiAction::InputSubmit, key) ||
               bindings.matches(TuiAction::SelectConfirm, key)) {
        // With no entries the clamp gives 0, which would index an empty vector; the picker just
        // stays open.
        if (count == 0) return;
        // A copy, because the reset below destroys `state` and its entries, while the id is still
        // needed after it. A selection of 5 among 3 entries takes entry 2.
        const std::string provider =
            state.entries[effective_selection(state.selected, count)].provider;
        targets.overlay.reset();
        logout_provider(app, provider);
    }
}

// The list is drawn whole, whatever the height: a heading, one line per entry and a hint, so 3
// entries give 5 lines and none gives 2.
std::vector<std::string> logout_picker_lines(const InteractiveApp& app,
                                             const LogoutPickerState& state, std::size_t width,
                                             std::size_t /*rows*/) {
    using namespace overlay_style;
    const Theme& theme = app.theme;
    std::vector<std::string> lines{heading(theme, "Select provider to logout:")};
    const std::size_t selected = effective_selection(state.selected, state.entries.size());
    for (std::size_t at = 0; at < state.entries.size(); ++at)
        lines.push_back(choice_row(theme, shown(state.entries[at].name), at == selected));
    const Keybindings& keys = app.keybindings;
    lines.push_back(hint(
        theme, hint_line({{hint_key_pair(keys, TuiAction::SelectUp, TuiAction::SelectDown), "move"},
                          {hint_key(keys, TuiAction::SelectConfirm), "logout"},
                          {hint_key(keys, TuiAction::SelectCancel), "cancel"}})));
    // Done last, so that heading, entries and hint are fitted to the width alike.
    for (auto& line : lines) line = fit_to_width(line, width);
    return lines;
}

}  // namespace moxel
