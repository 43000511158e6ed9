#pragma once
// The built-in model catalog as constant tables, generated at build time from
// ai/src/models/models.json: the program builds its `Model` values from them without parsing
// any text at start.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "ai/src/model.h"

namespace moxel {

struct BuiltinThinkingLevel {
    ThinkingLevel level;
    std::optional<std::string_view> value;  // nullopt: the level is not supported
};

struct BuiltinHeader {
    std::string_view name, value;
};

// One member of a model's compat object; the catalog's compat values are scalars.
struct BuiltinCompatMember {
    std::string_view key;
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view> value;
};

struct BuiltinModel {
    std::string_view group;  // the provider's key in the catalog
    std::string_view key;    // the model's key within its provider
    std::string_view id, name, api, provider, base_url;
    bool reasoning = false;
    std::optional<std::span<const BuiltinThinkingLevel>> thinking_level_map;
    std::span<const std::string_view> input;
    ModelCost cost;
    std::uint64_t context_window = 0;
    std::uint64_t max_tokens = 0;
    std::optional<std::span<const BuiltinHeader>> headers;
    std::optional<std::span<const BuiltinCompatMember>> compat;  // members in the file's order
};

// Every built-in model, in the order of the catalog file.
std::span<const BuiltinModel> builtin_models();

Model model_of(const BuiltinModel& entry);

}  // namespace moxel
