/*
 * Lists, picks and switches the app's model and thinking level. A choice by key, by pattern or by
 * cycling ends in switch_model, which stores it, rebuilds the agent and appends the change to the
 * session if that can still be written. Text that resolves to no model leaves the current one in
 * place and shows an error. Changes are refused while the conversation is busy. Patterns can also
 * be turned into a scope, a list of models with optional levels, which cycling prefers to the full
 * list of available models.
 */
#include "cli/src/modes/interactive/operations/model_operations.h"

#include <algorithm>
#include <set>

#include "ai/src/model_catalog.h"
#include "ai/src/resolve_model.h"
#include "auth/src/login/copilot_models.h"
#include "cli/src/args.h"
#include "config/src/settings.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"
#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

constexpr std::string_view copilot_provider = "github-copilot";

// The account's Copilot model ids; none when the cache is missing or not {"models": [...]}.
std::optional<std::set<std::string>> cached_copilot_ids(const std::filesystem::path& folder) {
    // No value and an empty set differ for available_models: without a usable cache it keeps all
    // Copilot models, while an empty "models" array removes every one of them.
    auto text = read_file(copilot_models_path(folder));
    if (!text) return std::nullopt;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    const Json* models = json_member(*json, "models");
    if (!models || !models->is_array()) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& id : *models)
        if (id.is_string()) ids.insert(id.get<std::string>());
    return ids;
}

// The id alone is not enough, since two providers may offer a model under the same id.
bool same_model(const Model& a, const Model& b) { return a.provider == b.provider && a.id == b.id; }

// The index after (or before) the current model's in a list of `count`; the first (or last)
// when the current model is not in it.
template <class Matches>
std::size_t cycle_index(std::size_t count, bool forward, Matches is_current) {
    // With three entries, forward from 2 gives 0, and backward from 0 gives (0 + 3 - 1) % 3 = 2;
    // adding count first keeps the unsigned index from wrapping. `count` must not be zero, as
    // count - 1 would wrap too: cycle_model checks for an empty list before both calls.
    for (std::size_t at = 0; at < count; ++at) {
        if (!is_current(at)) continue;
        if (forward) return at + 1 < count ? at + 1 : 0;
        return (at + count - 1) % count;
    }
    return forward ? 0 : count - 1;
}

// A change that the session cannot take any more (its writes have stopped) is not tried again.
void record_model_entry(ViewState& view, const Result<std::string>& appended) {
    if (!appended && appended.error() != writes_stopped_error)
        view.add_note(EntryKind::Error, "failed to save session: " + appended.error());
}

// When this is false a change still takes effect in the app, but no entry is appended for it.
bool can_record(const InteractiveApp& app) {
    return app.conversation.session() && !app.conversation.writes_stopped();
}

// The agent is replaced or its configuration changed only between runs: a run holds its lock.
bool refuse_while_busy(InteractiveApp& app, std::string_view what) {
    // On true the notice has been set and the caller must return before it changes anything.
    if (!app.conversation.busy()) return false;
    app.view.set_notice(std::string(what) + " changes only while no turn runs");
    return true;
}

// Splits "base:level" at the last ":" when the base is not empty and the level holds no "/".
std::pair<std::string, std::optional<std::string>> split_level_suffix(std::string_view pattern) {
    // "a/m:high" gives "a/m" and "high". "a:b/c" stays whole because of the "/" after the colon,
    // and ":high" because its base would be empty. "a/m:" gives an empty level, not a missing one;
    // whether a level exists is not checked here.
    const std::size_t colon = pattern.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return {std::string(pattern), std::nullopt};
    const std::string_view level = pattern.substr(colon + 1);
    if (level.find('/') != std::string_view::npos) return {std::string(pattern), std::nullopt};
    return {std::string(pattern.substr(0, colon)), std::string(level)};
}

// Only A to Z change, so the bytes of other UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// A base with "*" or "?" has to match the key, the id or the name as a glob. Any other base
// matches when it equals the whole key or occurs somewhere in the id or the name, ignoring case:
// "mini" takes in every model with "Mini" in its name. One pattern can therefore select many
// models.
bool scope_pattern_matches(const Model& model, const std::string& base) {
    const std::string key = model_key(model);
    if (base.find_first_of("*?") != std::string::npos)
        return glob_match(base, key) || glob_match(base, model.id) || glob_match(base, model.name);
    const std::string lowered = to_lower_full(base);
    return ascii_lower(key) == ascii_lower(base) ||
           to_lower_full(model.id).find(lowered) != std::string::npos ||
           to_lower_full(model.name).find(lowered) != std::string::npos;
}

// The common end of the lookups by pattern and by key: `pattern` is the text as the caller got it,
// quoted in the error.
void switch_to_resolved(InteractiveApp& app, std::string_view pattern,
                        const Result<std::pair<Model, ThinkingLevel>>& resolved) {
    if (!resolved) {
        app.view.add_note(EntryKind::Error, "no model matching '" + std::string(pattern) + "'");
        return;
    }
    switch_model(app, resolved->first, resolved->second);
}

}  // namespace

// Scope patterns are matched against this form and set_model_by_key takes a key of the same form,
// so a change here affects both.
std::string model_key(const Model& model) { return model.provider + "/" + model.id; }

std::vector<Model> available_models(const std::filesystem::path& config_folder) {
    std::vector<Model> models = ModelCatalog::get().all_models();
    const auto copilot_ids = cached_copilot_ids(config_folder);
    if (!copilot_ids) return models;
    std::erase_if(models, [&](const Model& model) {
        return model.provider == copilot_provider && !copilot_ids->contains(model.id);
    });
    return models;
}

std::vector<ScopedModelRow> available_model_rows(const std::filesystem::path& config_folder) {
    std::vector<ScopedModelRow> rows;
    for (const Model& model : available_models(config_folder))
        rows.push_back({model_key(model), model.id, model.provider, model.name});
    return rows;
}

void switch_model(InteractiveApp& app, const Model& model, ThinkingLevel level) {
    if (refuse_while_busy(app, "the model")) return;
    // Compared before choose() replaces the level in use.
    const bool level_changed = level != app.models.thinking_level();
    app.models.choose(model, level);
    app.conversation.rebuild_agent(conversation_links(app));
    if (can_record(app)) {
        auto appended = app.conversation.append_model_change(model.provider, model.id);
        record_model_entry(app.view, appended);
        // The level entry is tried only after the model entry was written, so that a failing
        // session reports one error and not two.
        if (appended && level_changed)
            record_model_entry(app.view, app.conversation.append_thinking_level_change(
                                             thinking_level_name(level)));
    }
    app.view.set_notice("model: " + model_key(model));
}

// With a scope, cycling stays inside it, and a level given by the scope entry wins over the one in
// use. Without a scope it goes through the available models and keeps the level in use. In both
// cases the level is clamped for the chosen model before the switch.
void cycle_model(InteractiveApp& app, bool forward) {
    if (!app.models.scoped_models().empty()) {
        const auto& scope = app.models.scoped_models();
        const std::size_t at = cycle_index(scope.size(), forward, [&](std::size_t i) {
            return same_model(scope[i].model, app.models.model());
        });
        // Copied, so that the model passed on by reference does not depend on app.models, which
        // switch_model changes.
        const ScopedModel chosen = scope[at];
        switch_model(app, chosen.model,
                     clamp_thinking_level(chosen.model, chosen.thinking_level.value_or(
                                                            app.models.thinking_level())));
        return;
    }
    const std::vector<Model> models = available_models(app.facts.config_folder);
    if (models.empty()) {
        app.view.set_notice("no models to cycle");
        return;
    }
    const std::size_t at = cycle_index(models.size(), forward, [&](std::size_t i) {
        return same_model(models[i], app.models.model());
    });
    switch_model(app, models[at], clamp_thinking_level(models[at], app.models.thinking_level()));
}

void set_thinking_level(InteractiveApp& app, ThinkingLevel level) {
    // This comes before the busy check, so choosing the level already in use does nothing at all,
    // even during a turn: no notice and no session entry.
    if (level == app.models.thinking_level()) return;
    if (refuse_while_busy(app, "the thinking level")) return;
    app.models.set_thinking_level(level);
    // The live agent was built from a copy of the configuration: it must hear of the change too.
    app.conversation.set_thinking_level(level);
    if (can_record(app))
        record_model_entry(
            app.view, app.conversation.append_thinking_level_change(thinking_level_name(level)));
    app.view.set_notice("thinking: " + std::string(thinking_level_name(level)));
}

void set_model_by_pattern(InteractiveApp& app, std::string_view pattern) {
    // Its warnings would land on the terminal the app draws on.
    const Settings settings = read_settings(app.facts.cwd, app.facts.config_folder).settings;
    switch_to_resolved(
        app, pattern,
        resolve_model_pattern(app.models.model().provider, settings.defaultProvider,
                              std::string(pattern),
                              std::string(thinking_level_name(app.models.thinking_level()))));
}

void set_model_by_key(InteractiveApp& app, std::string_view key) {
    // A catalog provider's name ends at the first "/", and the rest is its exact id.
    switch_to_resolved(
        app, key,
        resolve_initial_model(std::nullopt, std::string(key),
                              std::string(thinking_level_name(app.models.thinking_level()))));
}

Result<std::pair<Model, ThinkingLevel>> resolve_model_pattern(
    const std::string& current_provider, const std::optional<std::string>& default_provider,
    const std::string& pattern, const std::string& thinking) {
    // The provider in use is tried first, so a pattern that fits both providers stays with the
    // current one. The default provider is tried only when that fails, and if it fails too, its
    // error is the one returned.
    auto in_use = resolve_model_choice(std::nullopt, current_provider, pattern, thinking);
    if (in_use) return in_use;
    return resolve_model_choice(std::nullopt, default_provider, pattern, thinking);
}

std::optional<std::vector<std::string>> retain_known_models(std::vector<std::string> keys,
                                                            const std::vector<std::string>& known) {
    std::erase_if(keys, [&](const std::string& key) {
        return std::find(known.begin(), known.end(), key) == known.end();
    });
    // std::unique drops only neighbouring duplicates, so the keys must be sorted first, and the
    // input order is lost. With "a/x" and "b/y" known, the keys "b/y", "a/x", "b/y", "c/z" become
    // "a/x", "b/y"; "c/z" alone gives no value instead of an empty list.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.empty()) return std::nullopt;
    return keys;
}

// Works in two steps: it collects the distinct models that the patterns match, then resolves each
// one with its level. The result follows the order of the patterns and, within one pattern, that
// of the catalog, which is also the order in which a scope is cycled.
std::vector<ScopedModel> build_model_scope(const std::vector<std::string>& patterns) {
    struct Entry {
        std::string provider, id;
        std::optional<std::string> level;
    };
    const std::vector<Model> candidates = ModelCatalog::get().all_models();
    std::vector<Entry> collected;
    for (const std::string& raw : patterns) {
        const std::string pattern(trim_unicode_space(raw));
        if (pattern.empty()) continue;
        auto [base, level] = split_level_suffix(pattern);
        for (const Model& model : candidates) {
            if (!scope_pattern_matches(model, base)) continue;
            const bool seen = std::any_of(collected.begin(), collected.end(), [&](const Entry& e) {
                return e.provider == model.provider && e.id == model.id;
            });
            if (!seen) collected.push_back({model.provider, model.id, level});
        }
    }
    std::vector<ScopedModel> scope;
    for (const Entry& entry : collected) {
        // An entry that cannot be resolved is left out without a message, so the scope can end up
        // shorter than the matches, or empty.
        auto resolved = resolve_initial_model(entry.provider, entry.id, entry.level);
        if (!resolved) continue;
        std::optional<ThinkingLevel> level;
        // A resolved entry comes with a level even when its pattern named none. That level is kept
        // only if the pattern asked for one; otherwise the field stays empty and cycle_model goes
        // on with the level in use.
        if (entry.level) level = resolved->second;
        scope.push_back({std::move(resolved->first), level});
    }
    return scope;
}

}  // namespace moxel
