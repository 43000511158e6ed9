#pragma once
// The list of models that ctrl+p cycles through, to switch on and off, reorder and save.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/modes/interactive/operations/model_operations.h"

namespace moxel {

struct ScopedModelsState {
    std::vector<ScopedModelRow> models;  // the available models, sorted by provider and id
    std::string query;
    // None: every model is enabled (no scope). Otherwise exactly these keys, in cycling order.
    std::optional<std::vector<std::string>> enabled;
    std::size_t selected = 0;  // into the visible rows; clamped where used
    bool dirty = false;        // changed since the last save
};

// The enabled rows in their order, then the others; filtered by the query on id and provider.
std::vector<const ScopedModelRow*> scoped_model_rows(const ScopedModelsState& state);

// Enabling or disabling a set of keys (none: every key) in a scope of `all_keys`.
std::optional<std::vector<std::string>> enable_models(
    std::optional<std::vector<std::string>> enabled, const std::vector<std::string>& all_keys,
    const std::optional<std::vector<std::string>>& chosen);
std::vector<std::string> disable_models(std::optional<std::vector<std::string>> enabled,
                                        const std::vector<std::string>& all_keys,
                                        const std::optional<std::vector<std::string>>& chosen);

// The scope as the cycle list: resolved models at the current thinking level, or none
// when every model (or none) is enabled.
void apply_scope(ModelChoice& models, const ScopedModelsState& state);

}  // namespace moxel
