/*
 * Runs the login dialog as a small state machine: the variant in the dialog's `step` is the
 * current step, and a key either edits that step, replaces it with another or closes the overlay.
 * Subscriptions go from method to provider to progress, with one more choice for Codex; API keys
 * go from provider to key entry, and the key is stored here. Background logins are started,
 * cancelled and fed pasted text from here. Replacing a step destroys the old one, so handlers copy
 * what they still need first. Drawing only reads the step and cuts each line to the width.
 */
#include "cli/src/modes/interactive/overlays/login_dialog.h"

#include "auth/src/auth_store.h"
#include "cli/src/modes/interactive/overlays/login_task.h"
#include "cli/src/modes/interactive/overlays/model_overlay_style.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

using namespace overlay_style;

// The status an in-progress step begins with; a progress event or a submitted input replaces it.
constexpr std::string_view starting_login = "Starting login\u2026";

// Each of these four helpers accepts two actions, so both the general editor or app binding and
// the one for lists work in the dialog.
bool is_cancel(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches(AppAction::Interrupt, key) ||
           bindings.matches(TuiAction::SelectCancel, key);
}
bool is_up(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches(TuiAction::EditorCursorUp, key) ||
           bindings.matches(TuiAction::SelectUp, key);
}
bool is_down(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches(TuiAction::EditorCursorDown, key) ||
           bindings.matches(TuiAction::SelectDown, key);
}
bool is_confirm(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches(TuiAction::InputSubmit, key) ||
           bindings.matches(TuiAction::SelectConfirm, key);
}

// Backspace or a typed character edits `field`; true when the key was one of them.
bool edit_field(const InteractiveApp& app, std::string& field, const KeyPress& key,
                const std::optional<std::string>& text) {
    // Callers try their own bindings before this, so a key bound to cancel, move or confirm is not
    // typed into the field.
    if (is_backspace(app.keybindings, key)) {
        pop_last_character(field);
        return true;
    }
    if (auto typed = printable_key_char(key, text)) {
        field += *typed;
        return true;
    }
    return false;
}

// The keys of a step that offers two choices: the arrows pick one of them.
enum class ChoiceKey { Other, Cancel, Confirm };

// Up always gives 0 and Down always 1, without wrapping around. Both change `selected` in place
// and return Other, so the callers only act on Cancel and Confirm.
ChoiceKey two_choice_key(const Keybindings& bindings, const KeyPress& key, std::size_t& selected) {
    if (is_cancel(bindings, key)) return ChoiceKey::Cancel;
    if (is_up(bindings, key))
        selected = 0;
    else if (is_down(bindings, key))
        selected = 1;
    else if (is_confirm(bindings, key))
        return ChoiceKey::Confirm;
    return ChoiceKey::Other;
}

void handle_choose_method(const InteractiveApp& app, KeyTargets& targets, LoginDialog& dialog,
                          const KeyPress& key) {
    auto& step = std::get<LoginDialog::ChooseMethod>(dialog.step);
    switch (two_choice_key(app.keybindings, key, step.selected)) {
        case ChoiceKey::Cancel:
            targets.overlay.reset();
            return;
        case ChoiceKey::Confirm: {
            // Read before the assignment below, which destroys the step that `step` refers to.
            const bool api_key_mode = step.selected == 1;
            // The list is built at this moment, so its status texts show the credentials as they
            // are now. The query starts empty with the first row selected.
            dialog.step = LoginDialog::ChooseProvider{
                login_provider_list(app.facts.config_folder, api_key_mode), {}, 0, api_key_mode};
            return;
        }
        case ChoiceKey::Other:
            return;
    }
}

void handle_choose_provider(InteractiveApp& app, LoginDialog& dialog, const KeyPress& key,
                            const std::optional<std::string>& text) {
    auto& step = std::get<LoginDialog::ChooseProvider>(dialog.step);
    const Keybindings& bindings = app.keybindings;
    // The same filter as the drawing code uses, so the selected index means the same row here as
    // on the screen. The pointers lead into `step.providers` and die with the step.
    const auto rows = login_provider_rows(step);
    if (is_cancel(bindings, key)) {
        // From the provider list the step back is the method choice, which needs no list, so none
        // is built.
        go_back(dialog, std::nullopt, false);
    } else if (is_up(bindings, key)) {
        step.selected = list_up(step.selected, rows.size());
    } else if (is_down(bindings, key)) {
        step.selected = list_down(step.selected, rows.size());
    } else if (is_confirm(bindings, key)) {
        // Nothing matches the query: confirm does nothing and the user can go on editing it.
        if (rows.empty()) return;
        // A copy, because the assignments to `dialog.step` below destroy the list that `rows`
        // points into. The stored index is clamped here to the filtered rows.
        const LoginProviderRow row = *rows[effective_selection(step.selected, rows.size())];
        if (row.api_key) {
            // The row's own flag decides the path, not the step's mode: a row for an API key never
            // starts a background login.
            dialog.step = LoginDialog::ApiKeyEntry{row.id, row.name, {}};
            return;
        }
        if (row.id == "openai-codex") {
            // Its login starts once the method is chosen: starting the browser login here too
            // would open a browser and hold the callback port for a device login.
            dialog.step = LoginDialog::CodexMethod{row.id, row.name, 0};
            return;
        }
        // The dialog is put at its progress step first, so start_login receives it in the state
        // that the login's events will update.
        dialog.step = LoginDialog::InProgress{row.id, row.name, std::string(starting_login)};
        start_login(app, dialog, row.id);
    } else if (edit_field(app, step.query, key, text)) {
        // An edited query can keep other rows, so the old index could land on an unrelated
        // provider. The selection returns to the first match.
        step.selected = 0;
    }
}

void handle_codex_method(InteractiveApp& app, KeyTargets& targets, LoginDialog& dialog,
                         const KeyPress& key) {
    auto& step = std::get<LoginDialog::CodexMethod>(dialog.step);
    switch (two_choice_key(app.keybindings, key, step.selected)) {
        case ChoiceKey::Cancel:
            // The step back rebuilds the subscription list, since this step is reached from there;
            // the earlier query and selection are not kept.
            if (!go_back(dialog, login_provider_list(app.facts.config_folder, false), false))
                targets.overlay.reset();
            return;
        case ChoiceKey::Confirm: {
            // Taken out before the step is replaced. The new step's strings are copied from the
            // old one while the temporary is built, before the assignment destroys it.
            const bool device = step.selected == 1;
            dialog.step = LoginDialog::InProgress{step.provider_id, step.provider_name,
                                                  std::string(starting_login)};
            start_login(app, dialog, "openai-codex", device);
            return;
        }
        case ChoiceKey::Other:
            return;
    }
}

void handle_api_key_entry(InteractiveApp& app, KeyTargets& targets, LoginDialog& dialog,
                          const KeyPress& key, const std::optional<std::string>& text) {
    auto& step = std::get<LoginDialog::ApiKeyEntry>(dialog.step);
    const Keybindings& bindings = app.keybindings;
    if (is_cancel(bindings, key)) {
        // Goes back to the API key list; the text typed so far is dropped with the step.
        go_back(dialog, login_provider_list(app.facts.config_folder, true), true);
    } else if (is_confirm(bindings, key)) {
        // Spaces around the key are removed only on submit. A key of nothing but spaces counts as
        // empty and leaves the dialog open.
        const std::string key_text(trim_unicode_space(step.key));
        if (key_text.empty()) return;
        // Closing the overlay on the next line destroys the dialog and its step, so the names are
        // copied first. From there on neither `dialog` nor `step` may be used.
        const std::string provider = step.provider_id, name = step.provider_name;
        targets.overlay.reset();
        // The dialog is already closed, so both results are reported as a notice in the main view.
        auto stored = store_api_key(app.facts.config_folder, provider, key_text);
        if (stored)
            app.view.set_notice("Saved API key for " + name + ".");
        else
            app.view.set_notice("Failed to save API key for " + name + ": " + stored.error());
    } else {
        edit_field(app, step.key, key, text);
    }
}

void handle_in_progress(InteractiveApp& app, KeyTargets& targets, LoginDialog& dialog,
                        const KeyPress& key, const std::optional<std::string>& text) {
    auto& step = std::get<LoginDialog::InProgress>(dialog.step);
    const Keybindings& bindings = app.keybindings;
    if (is_cancel(bindings, key)) {
        // The login is cancelled before the step is left; otherwise it would go on in the
        // background with no step showing it.
        cancel_login(app);
        if (!go_back(dialog, login_provider_list(app.facts.config_folder, false), false))
            targets.overlay.reset();
    } else if (is_confirm(bindings, key)) {
        const std::string input(trim_unicode_space(step.input));
        if (input.empty()) return;
        // Set at once so that the user sees the input was taken; a later progress event overwrites
        // it.
        step.status = std::string(kExchangingCode);
        LoginTasks& logins = app.overlay_tasks->logins;
        // The current login may have ended or been replaced since this step was made. Input goes
        // only to the login whose generation the step carries, so a code never reaches another
        // one.
        if (logins.current && logins.current->generation() == step.login_generation)
            logins.current->paste(input);
    } else {
        edit_field(app, step.input, key, text);
    }
}

// Drawing.

// The footer of a list step: its move, select and cancel keys.
std::string list_hint(const Keybindings& bindings, std::string_view cancel_text) {
    return hint_line({{hint_key_pair(bindings, TuiAction::SelectUp, TuiAction::SelectDown), "move"},
                      {hint_key(bindings, TuiAction::SelectConfirm), "select"},
                      {hint_key(bindings, TuiAction::SelectCancel), cancel_text}});
}

// The footer of a step that takes text.
std::string entry_hint(const Keybindings& bindings, std::string_view submit_text,
                       std::string_view cancel_text) {
    return hint_line({{hint_key(bindings, TuiAction::InputSubmit), submit_text},
                      {hint_key(bindings, TuiAction::SelectCancel), cancel_text}});
}

// Shared by the two steps with a fixed pair of choices; `selected` is 0 or 1, as two_choice_key
// sets it.
void method_lines(std::vector<std::string>& lines, const Theme& theme, std::string_view title,
                  std::string_view first, std::string_view second, std::size_t selected,
                  std::string_view footer) {
    lines.push_back(heading(theme, title));
    lines.push_back(choice_row(theme, first, selected == 0));
    lines.push_back(choice_row(theme, second, selected == 1));
    lines.push_back(hint(theme, footer));
}

void provider_lines(std::vector<std::string>& lines, const Theme& theme,
                    const Keybindings& bindings, const LoginDialog::ChooseProvider& step) {
    lines.push_back(heading(theme, "Select provider to configure:"));
    // The hint takes the place of an empty query, so it vanishes with the first typed character.
    const std::string query = step.query.empty() ? theme.fg("muted") + std::string(dim) +
                                                       "type to filter\u2026" + std::string(reset)
                                                 : colored(theme, "text", shown(step.query));
    lines.push_back(" " + colored(theme, "muted", "> ") + query);
    const auto rows = login_provider_rows(step);
    // The stored index may lie past the end after filtering, so the clamped one is used for the
    // window, the marker and the counter.
    const std::size_t selected = effective_selection(step.selected, rows.size());
    const std::size_t start = window_start(selected, 10);
    // Draws at most ten rows from `start`. With 12 matches the counter below appears as well, such
    // as (12/12) with the last row selected.
    for (std::size_t at = start; at < rows.size() && at < start + 10; ++at)
        lines.push_back(choice_row(theme, shown(rows[at]->name), at == selected) +
                        colored(theme, "muted", rows[at]->status));
    if (rows.empty())
        lines.push_back("  " + colored(theme, "muted", "(no matches)"));
    else if (selected > 9 || rows.size() > 10)
        lines.push_back("  " + theme.fg("muted") + std::string(dim) + "(" +
                        std::to_string(selected + 1) + "/" + std::to_string(rows.size()) + ")" +
                        std::string(reset));
    lines.push_back(hint(theme, list_hint(bindings, "back")));
}

// An OSC 8 hyperlink: the first sequence opens the link to the address, and the second, with an
// empty address, closes it. Without the closing one, the text after it would belong to the link
// too.
std::string osc8_link(std::string_view address, std::string_view text) {
    return "\x1b]8;;" + std::string(address) + "\x07" + std::string(text) + "\x1b]8;;\x07";
}

void link_lines(std::vector<std::string>& lines, const Theme& theme, const std::string& address) {
    // One string serves as the link target and as the visible text, so the address drawn is the
    // one that opens. Where links are not supported, it can still be copied from the first line.
    const std::string safe = shown(address);
    lines.push_back(" " + theme.fg("accent") + osc8_link(safe, safe) + std::string(reset));
    lines.push_back(" " + theme.fg("muted") + std::string(dim) +
                    osc8_link(safe, "Ctrl+click to open") + std::string(reset));
}

void progress_lines(std::vector<std::string>& lines, const Theme& theme,
                    const Keybindings& bindings, const LoginDialog::InProgress& step) {
    lines.push_back(heading(theme, "Login to " + shown(step.provider_name)));
    const std::string status =
        " " + theme.fg("muted") + std::string(dim) + shown(step.status) + std::string(reset);
    // A device login needs the code typed on the provider's page, not a redirect address pasted
    // here, so this branch draws no input line and returns early.
    if (step.device_code) {
        link_lines(lines, theme, step.device_code->verification_uri);
        lines.push_back(
            " " + colored(theme, "warning", "Enter code: " + shown(step.device_code->user_code)));
        lines.push_back(status);
        lines.push_back(
            hint(theme, hint_line({{hint_key(bindings, TuiAction::SelectCancel), "cancel"}})));
        return;
    }
    // The address arrives with an event, so until then the step is drawn without a link.
    if (step.auth_url) link_lines(lines, theme, *step.auth_url);
    lines.push_back(" " + colored(theme, "warning",
                                  "Complete login in your browser. If the browser is on another "
                                  "machine, paste the final redirect URL here."));
    lines.push_back(" " + colored(theme, "muted", "> ") +
                    colored(theme, "text", shown(step.input)));
    lines.push_back(status);
    lines.push_back(hint(theme, entry_hint(bindings, "submit", "cancel")));
}

}  // namespace

// Returns pointers into `step.providers`, in list order. They hold only while the step exists and
// its list is unchanged.
std::vector<const LoginProviderRow*> login_provider_rows(const LoginDialog::ChooseProvider& step) {
    std::vector<const LoginProviderRow*> rows;
    const std::string query = to_lower_full(step.query);
    for (const auto& row : step.providers) {
        // The query matches anywhere in the name or the id, ignoring case, or in the kind of
        // login: "oauth" keeps all subscription rows and "api_key" all rows for keys. An empty
        // query keeps everything.
        const bool keep = query.empty() ||
                          to_lower_full(row.name).find(query) != std::string::npos ||
                          to_lower_full(row.id).find(query) != std::string::npos ||
                          std::string_view(row.api_key ? "api_key" : "oauth").find(query) !=
                              std::string_view::npos;
        if (keep) rows.push_back(&row);
    }
    return rows;
}

bool go_back(LoginDialog& dialog, std::optional<std::vector<LoginProviderRow>> providers,
             bool api_key_mode) {
    // Checked first because this step needs no list: `providers` is ignored here and may be
    // nullopt.
    if (std::holds_alternative<LoginDialog::ChooseProvider>(dialog.step)) {
        dialog.step = LoginDialog::ChooseMethod{0};
        return true;
    }
    // The method choice is the first step, so there is nothing to go back to. For a later step
    // without a list the dialog is left unchanged.
    if (std::holds_alternative<LoginDialog::ChooseMethod>(dialog.step) || !providers) return false;
    dialog.step = LoginDialog::ChooseProvider{std::move(*providers), {}, 0, api_key_mode};
    return true;
}

// The generation stays at its default of 0, so the step is not yet tied to a login.
LoginDialog login_in_progress(std::string provider_id, std::string provider_name) {
    return LoginDialog{LoginDialog::InProgress{std::move(provider_id), std::move(provider_name),
                                               std::string(starting_login)}};
}

void handle_login_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                      const std::optional<std::string>& text) {
    // The overlay must be set and hold a login dialog when this is called; std::get throws if it
    // holds another kind.
    LoginDialog& dialog = *std::get<std::unique_ptr<LoginDialog>>(*targets.overlay);
    // One overload per step; each handler reads its step from the dialog again.
    struct KeyTo {
        InteractiveApp& app;
        KeyTargets& targets;
        LoginDialog& dialog;
        const KeyPress& key;
        const std::optional<std::string>& text;
        void operator()(LoginDialog::ChooseMethod&) const {
            handle_choose_method(app, targets, dialog, key);
        }
        void operator()(LoginDialog::ChooseProvider&) const {
            handle_choose_provider(app, dialog, key, text);
        }
        void operator()(LoginDialog::CodexMethod&) const {
            handle_codex_method(app, targets, dialog, key);
        }
        void operator()(LoginDialog::ApiKeyEntry&) const {
            handle_api_key_entry(app, targets, dialog, key, text);
        }
        void operator()(LoginDialog::InProgress&) const {
            handle_in_progress(app, targets, dialog, key, text);
        }
    };
    // A handler may replace the step or close the overlay, which destroys the dialog, so nothing
    // after the visit may touch either.
    std::visit(KeyTo{app, targets, dialog, key, text}, dialog.step);
}

// A pasted key or code goes into the step's own field (masked when it is a key), nowhere else.
void paste_into_login(KeyTargets& targets, std::string_view text) {
    LoginDialog& dialog = *std::get<std::unique_ptr<LoginDialog>>(*targets.overlay);
    // A copied key often ends in a line break.
    const std::string pasted = without_control_characters(text);
    // The text is appended to what is already there and nothing is submitted. The two steps with
    // fixed choices have no field, so they ignore a paste.
    if (auto* entry = std::get_if<LoginDialog::ApiKeyEntry>(&dialog.step)) {
        entry->key += pasted;
    } else if (auto* progress = std::get_if<LoginDialog::InProgress>(&dialog.step)) {
        progress->input += pasted;
    } else if (auto* providers = std::get_if<LoginDialog::ChooseProvider>(&dialog.step)) {
        providers->query += pasted;
        // As with typing, a changed filter moves the selection back to the first match.
        providers->selected = 0;
    }
}

std::vector<std::string> login_lines(const InteractiveApp& app, const LoginDialog& dialog,
                                     std::size_t width, std::size_t /*rows*/) {
    const Theme& theme = app.theme;
    std::vector<std::string> lines;
    const Keybindings& bindings = app.keybindings;
    if (auto* method = std::get_if<LoginDialog::ChooseMethod>(&dialog.step)) {
        method_lines(lines, theme, "Select authentication method:", "Use a subscription",
                     "Use an API key", method->selected, list_hint(bindings, "cancel"));
    } else if (auto* providers = std::get_if<LoginDialog::ChooseProvider>(&dialog.step)) {
        provider_lines(lines, theme, bindings, *providers);
    } else if (auto* codex = std::get_if<LoginDialog::CodexMethod>(&dialog.step)) {
        method_lines(lines, theme, "Select OpenAI Codex login method:", "Browser login (default)",
                     "Device code login (headless)", codex->selected, list_hint(bindings, "back"));
    } else if (auto* entry = std::get_if<LoginDialog::ApiKeyEntry>(&dialog.step)) {
        lines.push_back(heading(theme, shown(entry->provider_name)));
        lines.push_back(" " + colored(theme, "muted", "Enter API key:"));
        std::string mask;
        for (std::size_t at = 0; at < entry->key.size();) {
            std::size_t length = 0;
            decode_code_point(entry->key, at, length);
            // A decoded length of 0 still moves on by one byte, so the loop ends on any input.
            at += length == 0 ? 1 : length;
            mask += "\u2022";
        }
        lines.push_back(" " + colored(theme, "text", mask));
        lines.push_back(hint(theme, entry_hint(bindings, "save", "back")));
    } else {
        progress_lines(lines, theme, bindings, std::get<LoginDialog::InProgress>(dialog.step));
    }
    // Done once at the end for every step, so the functions above can build lines of any length.
    for (auto& line : lines) line = fit_to_width(line, width);
    return lines;
}

}  // namespace moxel
