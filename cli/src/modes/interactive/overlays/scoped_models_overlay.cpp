/*
 * Edits which models the cycle key goes through and in what order. A key press works out the
 * visible rows from the enabled list and the query, alters the state, and passes changes of the
 * scope through `changed`, which puts them in force in the app's models at once; only `save`
 * writes them to the settings. Drawing works out the same rows again, so the selected index means
 * the same row in both. An absent enabled list means all models and an empty one means none, and
 * the helpers must keep these two apart.
 */
#include "cli/src/modes/interactive/overlays/scoped_models_overlay.h"

#include <algorithm>

#include "ai/src/resolve_model.h"
#include "cli/src/modes/interactive/overlays/model_overlay_style.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "config/src/save_enabled_models.h"
#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

using Keys = std::vector<std::string>;

bool contains(const Keys& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

Keys all_keys_of(const ScopedModelsState& state) {
    Keys keys;
    for (const auto& row : state.models) keys.push_back(row.key);
    return keys;
}

// The keys the bulk actions work on: the visible rows while a query filters them, else all.
std::optional<Keys> chosen_keys(const ScopedModelsState& state) {
    // A query of nothing but spaces filters no rows in scoped_model_rows, so it must count as no
    // query here too.
    if (trim_unicode_space(state.query).empty()) return std::nullopt;
    Keys keys;
    for (const auto* row : scoped_model_rows(state)) keys.push_back(row->key);
    return keys;
}

// Without a list every key counts as enabled; with an empty list none does.
bool is_enabled(const ScopedModelsState& state, const std::string& key) {
    return !state.enabled || contains(*state.enabled, key);
}

// The query decides how many rows are visible, so the stored index has to be brought back into
// range after it changes. The index is kept, not the model: a toggled model can move to another
// row while the selection stays where it was.
void limit_selection(ScopedModelsState& state) {
    state.selected = effective_selection(state.selected, scoped_model_rows(state).size());
}

// Every change of the scope: unsaved, selection kept on a row, in force at once.
void changed(InteractiveApp& app, ScopedModelsState& state) {
    state.dirty = true;
    limit_selection(state);
    apply_scope(app.models, state);
}

// Without a scope, the first toggle starts one that holds just this key: with A, B and C all
// enabled, toggling B leaves {B}, not {A, C}. Later toggles remove the key or append it, so a
// model switched on again comes last in the cycling order. Removing the last key leaves an empty
// list, not an absent one.
void toggle(ScopedModelsState& state, const std::string& key) {
    if (!state.enabled) {
        state.enabled = Keys{key};
    } else if (contains(*state.enabled, key)) {
        std::erase(*state.enabled, key);
    } else {
        state.enabled->push_back(key);
    }
}

// Moves the key one place (-1 earlier, +1 later) inside the enabled list; false when it cannot.
bool reorder(ScopedModelsState& state, const std::string& key, int step) {
    // Without a list the cycling order is not ours to change, so there is nothing to move.
    if (!state.enabled) return false;
    Keys& keys = *state.enabled;
    const auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) return false;
    // Signed, so that moving the first key up gives a target of -1, which the range test rejects,
    // instead of wrapping to a huge index.
    const auto index = static_cast<std::ptrdiff_t>(at - keys.begin());
    const std::ptrdiff_t target = index + step;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(keys.size())) return false;
    std::swap(keys[static_cast<std::size_t>(index)], keys[static_cast<std::size_t>(target)]);
    return true;
}

// Works on all of the provider's models, also those the query hides. Only when every one is
// enabled are they switched off; if some are missing, those are added. Without a scope all count
// as enabled, so the first use leaves a list of the other providers' models.
void toggle_provider(ScopedModelsState& state, const std::string& provider) {
    Keys keys;
    for (const auto& row : state.models)
        if (row.provider == provider) keys.push_back(row.key);
    const bool all_enabled = std::all_of(
        keys.begin(), keys.end(), [&](const std::string& key) { return is_enabled(state, key); });
    const Keys all = all_keys_of(state);
    if (all_enabled)
        state.enabled = disable_models(state.enabled, all, keys);
    else
        state.enabled = enable_models(state.enabled, all, keys);
}

void save(InteractiveApp& app, ScopedModelsState& state) {
    state.dirty = false;
    std::optional<Keys> value;
    // Toggling can fill the list key by key without turning it into an absent one, so the lengths
    // are compared here: of 12 models, 12 keys are saved as no list, 11 as they stand. An empty
    // list is still passed on as a list.
    if (state.enabled && state.enabled->size() != state.models.size()) value = *state.enabled;
    // The writer's error is the whole text to show.
    if (auto saved = save_enabled_models(app.facts.config_folder, value); !saved)
        app.view.add_note(EntryKind::Error, saved.error());
    else
        app.view.set_notice("Model selection saved to settings");
}

}  // namespace

// With models A, B, C, D and {C, A} enabled, the order is C, A, B, D. The pointers lead into
// state.models, so they hold only while that vector is left alone; a change of the query or the
// enabled list makes the result out of date but not dangling.
std::vector<const ScopedModelRow*> scoped_model_rows(const ScopedModelsState& state) {
    std::vector<const ScopedModelRow*> ordered;
    auto row_of = [&](const std::string& key) -> const ScopedModelRow* {
        for (const auto& row : state.models)
            if (row.key == key) return &row;
        return nullptr;
    };
    if (state.enabled) {
        // A key that belongs to no listed model is skipped and gets no row.
        for (const auto& key : *state.enabled)
            if (const auto* row = row_of(key)) ordered.push_back(row);
        for (const auto& row : state.models)
            if (!contains(*state.enabled, row.key)) ordered.push_back(&row);
    } else {
        for (const auto& row : state.models) ordered.push_back(&row);
    }
    const std::string query = to_lower_full(trim_unicode_space(state.query));
    if (query.empty()) return ordered;
    std::erase_if(ordered, [&](const ScopedModelRow* row) {
        // The id and provider are searched as one text, so a match may cross the space between
        // them: "1 ac" finds id "m1" of provider "acme".
        return to_lower_full(row->id + " " + row->provider).find(query) == std::string::npos;
    });
    return ordered;
}

// Appends the missing keys, so the order already chosen is kept. A list that reaches full length
// becomes absent again: of A, B, C, enabling all on {B} gives {B, A, C}, which is returned as
// none. Only the length is compared, which relies on the list holding known keys, each once.
std::optional<Keys> enable_models(std::optional<Keys> enabled, const Keys& all_keys,
                                  const std::optional<Keys>& chosen) {
    if (!enabled) return std::nullopt;
    for (const auto& key : chosen ? *chosen : all_keys)
        if (!contains(*enabled, key)) enabled->push_back(key);
    if (enabled->size() == all_keys.size()) return std::nullopt;
    return enabled;
}

// The result is never absent, because an absent list would switch everything on. With no chosen
// keys it is empty, which clears the scope.
Keys disable_models(std::optional<Keys> enabled, const Keys& all_keys,
                    const std::optional<Keys>& chosen) {
    if (!chosen) return {};
    if (enabled) {
        std::erase_if(*enabled, [&](const std::string& key) { return contains(*chosen, key); });
        return *enabled;
    }
    // Without a scope, the list starts as all keys but the chosen ones, in the models' order: A,
    // B, C without B gives {A, C}.
    Keys kept;
    for (const auto& key : all_keys)
        if (!contains(*chosen, key)) kept.push_back(key);
    return kept;
}

void apply_scope(ModelChoice& models, const ScopedModelsState& state) {
    std::vector<ScopedModel> scope;
    if (state.enabled && !state.enabled->empty() && state.enabled->size() != state.models.size()) {
        const std::string level(thinking_level_name(models.thinking_level()));
        for (const auto& key : *state.enabled) {
            auto resolved = resolve_initial_model(std::nullopt, key, level);
            // A key that does not resolve is left out, so the cycle list can be shorter than the
            // enabled list.
            if (resolved) scope.push_back({std::move(resolved->first), models.thinking_level()});
        }
    }
    // Also called with an empty scope, which is how an earlier one is taken away.
    models.set_scoped_models(std::move(scope));
}

void handle_scoped_models_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                              const std::optional<std::string>& text) {
    // std::get throws when another kind of overlay is open, so keys may be sent here only while
    // this one is.
    auto& state = std::get<ScopedModelsState>(*targets.overlay);
    const Keybindings& bindings = app.keybindings;
    // Worked out before the key has any effect, so `row` is the one the user sees selected.
    const auto rows = scoped_model_rows(state);
    const std::size_t count = rows.size();
    const std::size_t current = effective_selection(state.selected, count);
    const ScopedModelRow* row = count == 0 ? nullptr : rows[current];
    if (bindings.matches(AppAction::Interrupt, key) ||
        bindings.matches(TuiAction::SelectCancel, key)) {
        // Destroys the state that `state` and `row` lead into, so nothing may use them afterwards.
        // Closing does not undo changes, which are already in force.
        targets.overlay.reset();
    } else if (bindings.matches(TuiAction::EditorCursorUp, key) ||
               bindings.matches(TuiAction::SelectUp, key)) {
        // Wraps at the top: of 5 rows, row 0 goes to 5 - 1 = 4 and row 3 goes to 2. The count test
        // keeps an empty list from underflowing.
        if (count > 0) state.selected = (current == 0 ? count : current) - 1;
    } else if (bindings.matches(TuiAction::EditorCursorDown, key) ||
               bindings.matches(TuiAction::SelectDown, key)) {
        if (count > 0) state.selected = (current + 1) % count;
    } else if (bindings.matches(AppAction::ModelsReorderUp, key) ||
               bindings.matches(AppAction::ModelsReorderDown, key)) {
        const int step = bindings.matches(AppAction::ModelsReorderUp, key) ? -1 : 1;
        // A disabled model, or one already at the end it moves towards, stays put, and returning
        // here keeps the state from being marked unsaved.
        if (!row || !reorder(state, row->key, step)) return;
        // The selection goes along with the moved key: with no query and {A, B, C}, moving B up
        // gives {B, A, C} and selects row 0.
        state.selected = step < 0 ? (current == 0 ? 0 : current - 1) : current + 1;
        changed(app, state);
    } else if (bindings.matches(TuiAction::InputSubmit, key) ||
               bindings.matches(TuiAction::SelectConfirm, key)) {
        if (!row) return;
        toggle(state, row->key);
        changed(app, state);
    } else if (bindings.matches(AppAction::ModelsEnableAll, key)) {
        state.enabled = enable_models(state.enabled, all_keys_of(state), chosen_keys(state));
        changed(app, state);
    } else if (bindings.matches(AppAction::ModelsClearAll, key)) {
        state.enabled = disable_models(state.enabled, all_keys_of(state), chosen_keys(state));
        changed(app, state);
    } else if (bindings.matches(AppAction::ModelsToggleProvider, key)) {
        if (!row) return;
        toggle_provider(state, row->provider);
        changed(app, state);
    } else if (bindings.matches(AppAction::ModelsSave, key)) {
        save(app, state);
    } else if (is_backspace(bindings, key)) {
        pop_last_character(state.query);
        limit_selection(state);
    } else if (auto typed = printable_key_char(key, text)) {
        // Reached only when no binding above matched, so a bound key acts instead of typing its
        // character.
        state.query += *typed;
        limit_selection(state);
    }
}

void paste_into_scoped_models(KeyTargets& targets, std::string_view text) {
    auto& state = std::get<ScopedModelsState>(*targets.overlay);
    // The query is drawn on a single line, so pasted text is filtered before it joins it.
    state.query += without_control_characters(text);
    limit_selection(state);
}

std::vector<std::string> scoped_models_lines(const InteractiveApp& app,
                                             const ScopedModelsState& state, std::size_t width,
                                             std::size_t /*rows*/) {
    using namespace overlay_style;
    const Theme& theme = app.theme;
    std::vector<std::string> lines{rule(theme, width), ""};
    lines.push_back(theme.fg("accent") + std::string(bold) + "Model Configuration" +
                    std::string(reset));
    const Keybindings& keys = app.keybindings;
    const std::string save_key = hint_key(keys, AppAction::ModelsSave);
    lines.push_back(colored(theme, "muted",
                            save_key.empty()
                                ? "Session-only."
                                : "Session-only. " + save_key + " to save to settings."));
    lines.emplace_back();
    lines.push_back(colored(theme, "muted", "> ") + colored(theme, "text", shown(state.query)));
    lines.emplace_back();
    const auto rows = scoped_model_rows(state);
    const std::size_t selected = effective_selection(state.selected, rows.size());
    const std::size_t start = window_start(selected, 8);
    for (std::size_t at = start; at < rows.size() && at < start + 8; ++at) {
        const ScopedModelRow& row = *rows[at];
        const std::string provider = " " + colored(theme, "muted", "[" + shown(row.provider) + "]");
        std::string mark;
        // Marks appear only while a scope exists; without one all models are on and the footer
        // says so.
        if (state.enabled)
            mark = is_enabled(state, row.key)
                       ? " " + colored(theme, "success", "\u2713")
                       : " " + std::string(dim) + "\u2717" + std::string(reset);
        const std::string id = shown(row.id);
        std::string line = at == selected ? colored(theme, "accent", "\u2192 " + id)
                                          : "  " + colored(theme, "text", id);
        line.append(provider).append(mark);
        lines.push_back(std::move(line));
    }
    if (rows.empty()) {
        lines.push_back("  " + colored(theme, "muted", "No matching models"));
    } else {
        // The position is shown only when the list does not fit its eight rows: with 9 matches and
        // the first selected it reads (1/9).
        if (selected > 7 || rows.size() > 8)
            lines.push_back("  " + theme.fg("muted") + std::string(dim) + "(" +
                            std::to_string(selected + 1) + "/" + std::to_string(rows.size()) + ")" +
                            std::string(reset));
        lines.emplace_back();
        // Indexing with `selected` is valid only in this branch, where there is at least one row.
        lines.push_back("  " +
                        colored(theme, "muted", "Model Name: " + shown(rows[selected]->name)));
    }
    lines.emplace_back();
    // Counts over all models, not the filtered rows, so typing a query leaves it unchanged; a
    // cleared scope of 12 models reads 0/12.
    const std::string footer = state.enabled ? std::to_string(state.enabled->size()) + "/" +
                                                   std::to_string(state.models.size()) + " enabled"
                                             : "all enabled";
    const std::string keys_hint =
        hint_line({{hint_key(keys, TuiAction::SelectConfirm), "toggle"},
                   {hint_key(keys, AppAction::ModelsEnableAll), "all"},
                   {hint_key(keys, AppAction::ModelsClearAll), "clear"},
                   {hint_key(keys, AppAction::ModelsToggleProvider), "provider"},
                   {hint_key_list(keys, {AppAction::ModelsReorderUp, AppAction::ModelsReorderDown}),
                    "reorder"},
                   {hint_key(keys, AppAction::ModelsSave), "save"},
                   {footer, ""}});
    if (state.dirty)
        lines.push_back("  " + std::string(dim) + keys_hint + " " + std::string(reset) +
                        colored(theme, "warning", "(unsaved)"));
    else
        lines.push_back("  " + std::string(dim) + keys_hint + std::string(reset));
    lines.push_back(rule(theme, width));
    // Fitting comes last and covers every line, so the code above can append lines of any length.
    for (auto& line : lines) line = fit_to_width(line, width);
    return lines;
}

}  // namespace moxel
