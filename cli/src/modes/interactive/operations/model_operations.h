#pragma once
// Changing the model and the thinking level from keys, commands and selectors, and the lists of
// models that the cycle keys and the pickers offer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/model.h"
#include "cli/src/modes/interactive/app.h"

namespace moxel {

// One row of the scoped-models manager.
struct ScopedModelRow {
    std::string key;  // "provider/id"
    std::string id;
    std::string provider;
    std::string name;  // the display name
};

// "provider/id".
std::string model_key(const Model& model);

// The catalog sorted by provider and id, without the Copilot models that the account's cached
// list (copilot_models.json) leaves out. Read afresh on every call, so a login counts at once.
std::vector<Model> available_models(const std::filesystem::path& config_folder);
std::vector<ScopedModelRow> available_model_rows(const std::filesystem::path& config_folder);

// Steps through the scoped models, or without a scope through every available model.
// Idle only: the switch builds a new agent.
void cycle_model(InteractiveApp& app, bool forward);
// "/model ARG": resolve_model_pattern with the settings' default provider; an error note when
// nothing matches. Idle only.
void set_model_by_pattern(InteractiveApp& app, std::string_view pattern);
// The model picker's choice, named exactly by its "provider/id". Idle only.
void set_model_by_key(InteractiveApp& app, std::string_view key);
// A pattern is looked up among the models of the provider in use first (so switching between the
// models of a custom provider needs no provider name), then as --model resolves it with
// `default_provider` from the settings. A ":level" suffix overrides `thinking`.
Result<std::pair<Model, ThinkingLevel>> resolve_model_pattern(
    const std::string& current_provider, const std::optional<std::string>& default_provider,
    const std::string& pattern, const std::string& thinking);
// The app's level, the agent configuration's and the live agent's; recorded in the session.
// While work runs on the conversation it is refused with a notice (the run holds the agent).
void set_thinking_level(InteractiveApp& app, ThinkingLevel level);
// Makes `model` the app's: a new agent with the same messages. Refused with a notice while work
// runs on the conversation.
void switch_model(InteractiveApp& app, const Model& model, ThinkingLevel level);

// The texts of `keys` that are among `known`, sorted, without duplicates; none when empty.
std::optional<std::vector<std::string>> retain_known_models(std::vector<std::string> keys,
                                                            const std::vector<std::string>& known);

// The `--models` patterns as the cycle scope: globs, fuzzy names and ":level" suffixes.
std::vector<ScopedModel> build_model_scope(const std::vector<std::string>& patterns);

}  // namespace moxel
