// The commands that choose models and thinking levels, the model scope, and logins.
#include <algorithm>

#include "ai/src/provider_keys.h"
#include "ai/src/resolve_model.h"
#include "cli/src/modes/interactive/commands/slash_command_handlers.h"
#include "cli/src/modes/interactive/operations/model_operations.h"
#include "cli/src/modes/interactive/overlays/login_dialog.h"
#include "cli/src/modes/interactive/overlays/login_menu.h"
#include "cli/src/modes/interactive/overlays/login_task.h"
#include "cli/src/modes/interactive/overlays/model_selectors.h"
#include "cli/src/modes/interactive/overlays/scoped_models_overlay.h"
#include "config/src/settings.h"
#include "platform/src/unicode_case.h"

namespace moxel {
namespace {

// The settings' model patterns as model keys; patterns that resolve to nothing are skipped.
std::vector<std::string> enabled_model_keys(const std::vector<std::string>& patterns) {
    // Order follows the patterns, and nothing here drops a repeat: two patterns that resolve to
    // the same model give its key twice.
    std::vector<std::string> keys;
    for (const auto& pattern : patterns)
        if (auto resolved = resolve_initial_model(std::nullopt, pattern, std::nullopt))
            keys.push_back(model_key(resolved->first));
    return keys;
}

// Builds the overlay's state from the model rows on offer and the keys that are switched on. The
// scope held by the app wins; the settings are read only when that scope is empty.
ScopedModelsState open_scoped_models(const InteractiveApp& app) {
    ScopedModelsState state;
    state.models = available_model_rows(app.facts.config_folder);
    // The keys of the rows, gathered so that the enabled keys can be held against them at the end.
    std::vector<std::string> known;
    known.reserve(state.models.size());
    for (const auto& row : state.models) known.push_back(row.key);
    std::vector<std::string> enabled;
    if (!app.models.scoped_models().empty()) {
        for (const auto& scoped : app.models.scoped_models())
            enabled.push_back(model_key(scoped.model));
    } else {
        // Its warnings would land on the terminal the app draws on.
        const Settings settings = read_settings(app.facts.cwd, app.facts.config_folder).settings;
        // A missing list and an empty one are treated alike: `enabled` stays empty.
        if (settings.enabledModels && !settings.enabledModels->empty())
            enabled = enabled_model_keys(*settings.enabledModels);
    }
    state.enabled = retain_known_models(std::move(enabled), known);
    return state;
}

// Without an argument the dialog starts at the choice of method; with one, that choice is skipped
// and the provider's id must match exactly.
void run_login(InteractiveApp& app, KeyTargets& targets, const std::optional<std::string>& arg) {
    if (!arg) {
        targets.overlay = std::make_unique<LoginDialog>(LoginDialog{LoginDialog::ChooseMethod{0}});
        return;
    }
    // The list for `false` is searched first, so an id found in both takes its row from there. The
    // row's own api_key flag, not the loop's, then picks the dialog.
    for (const bool api_key_mode : {false, true}) {
        for (const auto& row : login_provider_list(app.facts.config_folder, api_key_mode)) {
            if (row.id != *arg) continue;
            if (row.api_key) {
                targets.overlay = std::make_unique<LoginDialog>(
                    LoginDialog{LoginDialog::ApiKeyEntry{row.id, row.name, {}}});
                return;
            }
            auto dialog = std::make_unique<LoginDialog>(login_in_progress(row.id, row.name));
            // start_login works on the dialog itself before the overlay owns it. Moving the
            // unique_ptr afterwards does not move the dialog, so its address stays the same.
            start_login(app, *dialog, row.id);
            targets.overlay = std::move(dialog);
            return;
        }
    }
    // Reached only when neither list holds the id; the overlay is left as it was.
    app.view.set_notice("login: unknown provider '" + *arg + "'");
}

void run_logout(InteractiveApp& app, KeyTargets& targets, const std::optional<std::string>& arg) {
    if (arg) {
        logout_provider(app, *arg);
        return;
    }
    // The lookup of keys in the environment is passed in as a function.
    auto entries = logout_entries(list_configured_providers(
        app.facts.config_folder,
        [](std::string_view provider) { return api_key_from_env(provider); }));
    // Names are ordered without regard to case, and names that differ only in case by their bytes:
    // "beta", "alpha", "Alpha" become "Alpha", "alpha", "beta". Equal names keep their order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const std::string la = to_lower_full(a.name), lb = to_lower_full(b.name);
        if (la != lb) return la < lb;
        return a.name < b.name;
    });
    if (entries.empty()) {
        app.view.set_notice(
            "No stored credentials to remove. /logout only removes credentials saved by "
            "/login; environment variables and models.json config are unchanged.");
        return;
    }
    targets.overlay = LogoutPickerState{std::move(entries), 0};
}

}  // namespace

void run_model_command(CommandCall& call) {
    // Only the form with an argument changes the model at once; the other leaves that to the
    // selector.
    if (!call.arg) {
        call.targets.overlay = open_model_selector(call.app);
        return;
    }
    set_model_by_pattern(call.app, *call.arg);
}
void run_thinking_command(CommandCall& call) {
    call.targets.overlay = open_thinking_selector(call.app);
}
void run_scoped_models_command(CommandCall& call) {
    call.targets.overlay = open_scoped_models(call.app);
}
void run_login_command(CommandCall& call) { run_login(call.app, call.targets, call.arg); }
void run_logout_command(CommandCall& call) { run_logout(call.app, call.targets, call.arg); }

}  // namespace moxel
