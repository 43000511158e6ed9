/*
 * Runs a filtered list for picking one item and carries out the choice. Keys and pasted text
 * change only the query and the selected index; the matches are worked out anew from the query for
 * each use, so the index counts matches, not items, and is brought into range when read.
 * Confirming takes a copy of the item, closes the overlay, and then calls the operation for the
 * selector's kind. Drawing goes through the same matches, with a separate layout for models.
 */
#include "cli/src/modes/interactive/overlays/selector.h"

#include "cli/src/modes/interactive/operations/model_operations.h"
#include "cli/src/modes/interactive/operations/session_operations.h"
#include "cli/src/modes/interactive/operations/theme_operations.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "platform/src/unicode_case.h"
#include "tui/src/ansi.h"

namespace moxel {
namespace {

// Shared by both layouts and by window_start, which must agree on the height to keep the selection
// visible.
constexpr std::size_t window_rows = 10;

// Lowers only the text; the caller must pass a lowered query, which is then lowered once for a
// whole search and not for each item.
bool contains_lowered(std::string_view text, std::string_view lowered_query) {
    return to_lower_full(text).find(lowered_query) != std::string::npos;
}

// Runs after the selector has closed, so the item is a copy that the caller keeps.
void confirm(InteractiveApp& app, SelectorKind kind, const SelectorItem& item) {
    // There is no default case, so a compiler that checks switches over enums can point out a kind
    // without one.
    switch (kind) {
        case SelectorKind::Model:
            return set_model_by_key(app, item.value);
        case SelectorKind::Theme:
            return apply_theme(app, item.value);
        case SelectorKind::ThinkingLevel:
            // A value that names no level changes nothing.
            if (auto level = thinking_level_from_name(item.value)) set_thinking_level(app, *level);
            return;
        case SelectorKind::ForkPoint:
            return fork_session_at(app, item.value, item.label);
    }
}

// The first row of the window that keeps the selected row `selected` in view.
std::size_t window_start(std::size_t selected) {
    // The selected row sits at the bottom once the list scrolls: rows 0 to 9 start the window at
    // 0, row 10 at 1, row 25 at 16. Comparing first keeps the unsigned subtraction from wrapping.
    return selected >= window_rows - 1 ? selected - (window_rows - 1) : 0;
}

void add_line(std::vector<std::string>& lines, const std::string& line, std::size_t width) {
    lines.push_back(fit_to_width(line, width));
}

// Adds to the plain list what a model needs: its detail in brackets, a tick on the one in use, the
// position among the matches, and the selected model's note below the list.
std::vector<std::string> model_picker_lines(const InteractiveApp& app, const SelectorState& state,
                                            std::size_t width) {
    const Theme& theme = app.theme;
    const std::string reset = "\x1b[0m";
    const std::string rule = horizontal_rule(theme, width);
    std::vector<std::string> lines;
    add_line(lines, rule, width);
    lines.emplace_back();
    add_line(lines,
             theme.fg("warning") +
                 "All models of the catalog; a provider without a key needs /login." + reset,
             width);
    lines.emplace_back();
    add_line(
        lines,
        theme.fg("muted") + "> " + reset + theme.fg("text") + overlay_row_text(state.query) + reset,
        width);
    lines.emplace_back();
    const auto matches = selector_matches(state);
    const std::size_t selected = effective_selection(state.selected, matches.size());
    const std::size_t start = window_start(selected);
    for (std::size_t i = start; i < matches.size() && i < start + window_rows; ++i) {
        const SelectorItem& item = *matches[i];
        // Kept apart from the label because it has its own colours; each coloured piece ends in a
        // reset so that its colour does not run on into the next.
        std::string tail;
        if (item.detail) {
            tail.append(" ").append(theme.fg("muted")).append("[");
            tail.append(overlay_row_text(*item.detail)).append("]").append(reset);
        }
        if (item.current)
            tail.append(" ").append(theme.fg("success")).append("\u2713").append(reset);
        std::string line = i == selected ? theme.fg("accent") + "\u2192 " : "  " + theme.fg("text");
        line.append(overlay_row_text(item.label)).append(reset).append(tail);
        add_line(lines, line, width);
    }
    if (matches.empty()) {
        add_line(lines, "  " + theme.fg("muted") + "No matching models" + reset, width);
    } else {
        add_line(lines,
                 "  " + theme.fg("muted") + "\x1b[2m(" + std::to_string(selected + 1) + "/" +
                     std::to_string(matches.size()) + ")" + reset,
                 width);
        // matches[selected] exists only in this branch, where there is at least one match.
        if (const auto& note = matches[selected]->note)
            add_line(lines,
                     "  " + theme.fg("muted") + "Model Name: " + overlay_row_text(*note) + reset,
                     width);
    }
    lines.emplace_back();
    add_line(lines, rule, width);
    return lines;
}

}  // namespace

// The pointers lead into selector.items, so they must not be used after the items change or the
// overlay closes.
std::vector<const SelectorItem*> selector_matches(const SelectorState& selector) {
    std::vector<const SelectorItem*> matches;
    matches.reserve(selector.items.size());
    // The query is not trimmed, so a single space already filters: it keeps only items with a
    // space in the label or detail.
    if (selector.query.empty()) {
        for (const auto& item : selector.items) matches.push_back(&item);
        return matches;
    }
    const std::string query = to_lower_full(selector.query);
    for (const auto& item : selector.items)
        if (contains_lowered(item.label, query) ||
            (item.detail && contains_lowered(*item.detail, query)))
            matches.push_back(&item);
    return matches;
}

void handle_selector_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                         const std::optional<std::string>& text) {
    // Throws unless the open overlay is a selector, so the caller must have checked the kind.
    auto& state = std::get<SelectorState>(*targets.overlay);
    const Keybindings& bindings = app.keybindings;
    const auto on = [&](auto action) { return bindings.matches(action, key); };
    if (on(AppAction::Interrupt) || on(TuiAction::SelectCancel)) {
        targets.overlay.reset();
        return;
    }
    if (on(TuiAction::InputSubmit) || on(TuiAction::SelectConfirm)) {
        const auto matches = selector_matches(state);
        // With nothing to pick, the selector stays open so that the query can be changed.
        if (matches.empty()) return;
        const SelectorItem chosen = *matches[effective_selection(state.selected, matches.size())];
        const SelectorKind kind = state.kind;
        // From here on `state` and the pointers in `matches` dangle, which is why the kind and the
        // item were copied out first.
        targets.overlay.reset();
        confirm(app, kind, chosen);
        return;
    }
    // Counting runs the whole search, so it is put off until a movement key needs it.
    const auto count = [&] { return selector_matches(state).size(); };
    if (on(TuiAction::EditorCursorUp) || on(TuiAction::SelectUp)) {
        state.selected = list_up(state.selected, count());
    } else if (on(TuiAction::EditorCursorDown) || on(TuiAction::SelectDown)) {
        state.selected = list_down(state.selected, count());
    } else if (on(TuiAction::SelectPageUp) || on(TuiAction::EditorPageUp)) {
        state.selected = list_page_up(state.selected, count());
    } else if (on(TuiAction::SelectPageDown) || on(TuiAction::EditorPageDown)) {
        state.selected = list_page_down(state.selected, count());
    } else if (is_backspace(bindings, key)) {
        pop_last_character(state.query);
        // The old index would point at an unrelated item in the new matches, so each change of the
        // query goes back to the first one.
        state.selected = 0;
    } else if (auto typed = printable_key_char(key, text)) {
        // Comes after all the bindings, so a character bound to an action is not typed.
        state.query += *typed;
        state.selected = 0;
    }
}

void paste_into_selector(KeyTargets& targets, std::string_view text) {
    auto& state = std::get<SelectorState>(*targets.overlay);
    // The query is one line: line breaks of the pasted text are dropped.
    for (char c : text)
        if (c != '\n' && c != '\r') state.query += c;
    state.selected = 0;
}

std::vector<std::string> selector_lines(const InteractiveApp& app, const SelectorState& state,
                                        std::size_t width, std::size_t /*rows*/) {
    // Models have their own layout; the other kinds share the one below, which shows neither
    // detail nor note.
    if (state.kind == SelectorKind::Model) return model_picker_lines(app, state, width);
    const Theme& theme = app.theme;
    const std::string reset = "\x1b[0m";
    std::vector<std::string> lines;
    add_line(lines, " " + theme.fg("heading") + "\x1b[1m" + overlay_row_text(state.title) + reset,
             width);
    // The hint stands in only while the query is empty and is never part of it.
    const std::string query = state.query.empty()
                                  ? theme.fg("muted") + "\x1b[2mtype to filter\u2026" + reset
                                  : theme.fg("text") + overlay_row_text(state.query) + reset;
    add_line(lines, " " + theme.fg("muted") + "> " + reset + query, width);
    const auto matches = selector_matches(state);
    const std::size_t selected = effective_selection(state.selected, matches.size());
    const std::size_t start = window_start(selected);
    for (std::size_t i = start; i < matches.size() && i < start + window_rows; ++i) {
        std::string line =
            i == selected ? theme.fg("primary") + "\x1b[1m\u258c " : "  " + theme.fg("text");
        line.append(overlay_row_text(matches[i]->label)).append(reset);
        add_line(lines, line, width);
    }
    if (matches.empty()) add_line(lines, "  " + theme.fg("muted") + "(no matches)" + reset, width);
    const Keybindings& keys = app.keybindings;
    // The key names come from the bindings in force, so the footer follows a user's own bindings.
    const std::string footer =
        hint_line({{hint_key_pair(keys, TuiAction::SelectUp, TuiAction::SelectDown), "move"},
                   {hint_key(keys, TuiAction::SelectConfirm), "select"},
                   {hint_key(keys, TuiAction::SelectCancel), "cancel"}});
    add_line(lines, " " + theme.fg("muted") + "\x1b[2m" + footer + reset, width);
    return lines;
}

}  // namespace moxel
