#pragma once
// A model of one provider: how a request reaches it, what it accepts, its limits and prices;
// and the thinking levels a user may ask for.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

enum class ThinkingLevel { Off = 0, Minimal = 1, Low = 2, Medium = 3, High = 4, XHigh = 5 };

inline constexpr ThinkingLevel kAllThinkingLevels[] = {ThinkingLevel::Off,  ThinkingLevel::Minimal,
                                                       ThinkingLevel::Low,  ThinkingLevel::Medium,
                                                       ThinkingLevel::High, ThinkingLevel::XHigh};

std::string_view thinking_level_name(ThinkingLevel level);
// Exact, case-sensitive match of a level name.
std::optional<ThinkingLevel> thinking_level_from_name(std::string_view name);

struct ModelCost {
    double input = 0, output = 0, cache_read = 0, cache_write = 0;  // per million tokens
    bool operator==(const ModelCost&) const = default;
};

struct Model {
    std::string id;
    std::string name;
    std::string api;
    std::string provider;
    std::string base_url;
    bool reasoning = false;
    // Per-level support: a null value (nullopt) marks the level as not supported.
    std::optional<std::map<ThinkingLevel, std::optional<std::string>>> thinking_level_map;
    std::vector<std::string> input;
    ModelCost cost;
    std::uint64_t context_window = 0;
    std::uint64_t max_tokens = 0;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<Json> compat;

    bool accepts_images() const;
    // The compat value of `key` when compat is an object holding it.
    const Json* compat_value(std::string_view key) const;
    bool operator==(const Model&) const = default;
};

struct AnthropicCompat {
    bool supports_eager_tool_input_streaming = false;
    bool supports_long_cache_retention = false;
    bool force_adaptive_thinking = false;
    bool allow_empty_signature = false;
    bool supports_cache_control_on_tools = false;
};

std::vector<ThinkingLevel> supported_thinking_levels(const Model& model);
ThinkingLevel clamp_thinking_level(const Model& model, ThinkingLevel requested);
ThinkingLevel clamp_thinking_level_for_model(ThinkingLevel requested, const Model& model);
AnthropicCompat anthropic_compat_of(const Model& model);

// Reads a model record (the embedded catalog's form). Keys that are not fields are skipped.
Result<Model> model_from_json(const Json& value);

}  // namespace moxel
