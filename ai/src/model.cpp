/*
 * Reads model records from JSON and answers questions about them. model_from_json checks each
 * field and stores the optional thinking level map and compat object; supported_thinking_levels
 * later turns that map into a list, and the clamp functions choose from the list. The compat
 * object is stored unchecked, so the functions that use it test its type themselves. Level names
 * go through thinking_level_name in both directions.
 */
#include "ai/src/model.h"

#include <cstdlib>

namespace moxel {

std::string_view thinking_level_name(ThinkingLevel level) {
    // There is no default case, so a compiler can warn when a new level is not handled. The return
    // after the switch covers numbers outside the enum.
    switch (level) {
        case ThinkingLevel::Off:
            return "off";
        case ThinkingLevel::Minimal:
            return "minimal";
        case ThinkingLevel::Low:
            return "low";
        case ThinkingLevel::Medium:
            return "medium";
        case ThinkingLevel::High:
            return "high";
        case ThinkingLevel::XHigh:
            return "xhigh";
    }
    return "off";
}

std::optional<ThinkingLevel> thinking_level_from_name(std::string_view name) {
    // Searches by comparing with the names above, so each spelling stands in one place. A level
    // missing from kAllThinkingLevels could not be read back; "High" or an empty name gives
    // nullopt.
    for (auto level : kAllThinkingLevels)
        if (thinking_level_name(level) == name) return level;
    return std::nullopt;
}

bool Model::accepts_images() const {
    for (const auto& kind : input)
        if (kind == "image") return true;
    return false;
}

const Json* Model::compat_value(std::string_view key) const {
    // A compat that is not an object counts as having no keys. The pointer is meant for use while
    // the model lives and its compat is unchanged.
    if (!compat || !compat->is_object()) return nullptr;
    return json_member(*compat, key);
}

// The list is in ascending order and holds at least Off; clamp_thinking_level relies on both.
std::vector<ThinkingLevel> supported_thinking_levels(const Model& model) {
    if (!model.reasoning) return {ThinkingLevel::Off};
    if (!model.thinking_level_map)
        return {ThinkingLevel::Off, ThinkingLevel::Minimal, ThinkingLevel::Low,
                ThinkingLevel::Medium, ThinkingLevel::High};
    const auto& map = *model.thinking_level_map;
    // Off is added without a look at the map, so a null for "off" changes nothing.
    std::vector<ThinkingLevel> levels{ThinkingLevel::Off};
    for (auto level :
         {ThinkingLevel::Minimal, ThinkingLevel::Low, ThinkingLevel::Medium, ThinkingLevel::High}) {
        // A level missing from the map counts as supported; only an explicit null removes it. With
        // "low" null and "xhigh" set to a string, the result is Off, Minimal, Medium, High, XHigh.
        auto it = map.find(level);
        if (it == map.end() || it->second.has_value()) levels.push_back(level);
    }
    // The rule is reversed for XHigh: it must be in the map with a string, and a missing entry
    // means not supported.
    auto xhigh = map.find(ThinkingLevel::XHigh);
    if (xhigh != map.end() && xhigh->second.has_value()) levels.push_back(ThinkingLevel::XHigh);
    return levels;
}

ThinkingLevel clamp_thinking_level(const Model& model, ThinkingLevel requested) {
    auto levels = supported_thinking_levels(model);
    for (auto level : levels)
        if (level == requested) return requested;
    auto distance = [&](ThinkingLevel level) {
        // Uses the enum numbers as a scale, so they must stay consecutive and in order of
        // strength.
        return std::abs(static_cast<int>(level) - static_cast<int>(requested));
    };
    ThinkingLevel best = levels.front();
    // The strict comparison over an ascending list settles a tie in favour of the lower level.
    // With Off, Minimal, Medium and High supported, a request for Low (2) is 1 away from both
    // Minimal (1) and Medium (3), and Minimal wins.
    for (std::size_t i = 1; i < levels.size(); ++i)
        if (distance(levels[i]) < distance(best)) best = levels[i];
    return best;
}

// Takes its arguments in the opposite order to clamp_thinking_level. The early return gives the
// same Off that the list of a model without reasoning would lead to.
ThinkingLevel clamp_thinking_level_for_model(ThinkingLevel requested, const Model& model) {
    if (!model.reasoning) return ThinkingLevel::Off;
    return clamp_thinking_level(model, requested);
}

AnthropicCompat anthropic_compat_of(const Model& model) {
    AnthropicCompat result;
    if (!model.compat || !model.compat->is_object()) return result;
    const Json& compat = *model.compat;
    // Runs parallel to keys: the same index must mean the same flag. A new flag needs an entry in
    // both arrays and a higher loop bound.
    bool* fields[] = {&result.supports_eager_tool_input_streaming,
                      &result.supports_long_cache_retention, &result.force_adaptive_thinking,
                      &result.allow_empty_signature, &result.supports_cache_control_on_tools};
    const char* keys[] = {"supportsEagerToolInputStreaming", "supportsLongCacheRetention",
                          "forceAdaptiveThinking", "allowEmptySignature",
                          "supportsCacheControlOnTools"};
    for (std::size_t i = 0; i < 5; ++i) {
        const Json* value = json_member(compat, keys[i]);
        if (!value) continue;
        // One value that is not a boolean discards the flags already read and returns all
        // defaults, so a compat object counts as a whole or not at all.
        if (!value->is_boolean()) return AnthropicCompat{};
        *fields[i] = value->get<bool>();
    }
    return result;
}

namespace {

// Tests presence only: a null counts as present and is then refused by the caller's type check.
// The pointer is used while object is still alive.
Result<const Json*> required(const Json& object, const char* key) {
    const Json* value = json_member(object, key);
    if (!value) return fail(std::string("missing field `") + key + "`");
    return value;
}

Result<std::string> required_text(const Json& object, const char* key) {
    auto value = required(object, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string())
        return fail(std::string("invalid type for `") + key + "`: expected a string");
    return (*value)->get<std::string>();
}

// Whole numbers pass as well, so 3 is read as 3.0.
Result<double> number_field(const Json& object, const char* key) {
    auto value = required(object, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_number())
        return fail(std::string("invalid type for `") + key + "`: expected a number");
    return (*value)->get<double>();
}

Result<std::uint64_t> unsigned_field(const Json& object, const char* key) {
    auto value = required(object, key);
    if (!value) return fail(value.error());
    // A parsed 200000 passes, while -1 and 200000.0 are held as other kinds of number and fail.
    if (!(*value)->is_number_unsigned())
        return fail(std::string("invalid type for `") + key + "`: expected an unsigned integer");
    return (*value)->get<std::uint64_t>();
}

}  // namespace

Result<Model> model_from_json(const Json& value) {
    if (!value.is_object()) return fail("invalid type: expected a model object");
    Model model;
    // Pairs each target in the local model with its key. The first entry spells out std::pair
    // because the element type cannot be deduced from bare braces.
    for (auto [field, key] : {std::pair{&model.id, "id"},
                              {&model.name, "name"},
                              {&model.api, "api"},
                              {&model.provider, "provider"},
                              {&model.base_url, "baseUrl"}}) {
        auto text = required_text(value, key);
        if (!text) return fail(text.error());
        *field = std::move(*text);
    }
    auto reasoning = required(value, "reasoning");
    if (!reasoning) return fail(reasoning.error());
    if (!(*reasoning)->is_boolean())
        return fail("invalid type for `reasoning`: expected a boolean");
    model.reasoning = (*reasoning)->get<bool>();

    // Missing and null both leave the map unset. An empty object sets an empty map, which leads to
    // the same levels, Off to High.
    if (const Json* map = json_member(value, "thinkingLevelMap"); map && !map->is_null()) {
        if (!map->is_object())
            return fail("invalid type for `thinkingLevelMap`: expected an object");
        std::map<ThinkingLevel, std::optional<std::string>> levels;
        for (const auto& [key, level_value] : map->items()) {
            auto level = thinking_level_from_name(key);
            if (!level) return fail("unknown thinking level `" + key + "` in `thinkingLevelMap`");
            if (level_value.is_null()) {
                // The null has to be stored, not skipped, since a missing entry would make the
                // levels from Minimal to High count as supported.
                levels[*level] = std::nullopt;
            } else if (level_value.is_string()) {
                levels[*level] = level_value.get<std::string>();
            } else {
                return fail("invalid type in `thinkingLevelMap`: expected a string or null");
            }
        }
        model.thinking_level_map = std::move(levels);
    }

    auto input = required(value, "input");
    if (!input) return fail(input.error());
    if (!(*input)->is_array()) return fail("invalid type for `input`: expected an array");
    // An empty array is accepted, and so are kinds this code does not know; accepts_images looks
    // only for "image".
    for (const auto& kind : **input) {
        if (!kind.is_string()) return fail("invalid type in `input`: expected strings");
        model.input.push_back(kind.get<std::string>());
    }

    auto cost = required(value, "cost");
    if (!cost) return fail(cost.error());
    if (!(*cost)->is_object()) return fail("invalid type for `cost`: expected an object");
    // All four prices are required, so a price of zero has to be written out.
    for (auto [field, key] : {std::pair{&model.cost.input, "input"},
                              {&model.cost.output, "output"},
                              {&model.cost.cache_read, "cacheRead"},
                              {&model.cost.cache_write, "cacheWrite"}}) {
        auto number = number_field(**cost, key);
        if (!number) return fail(number.error());
        *field = *number;
    }

    auto window = unsigned_field(value, "contextWindow");
    if (!window) return fail(window.error());
    model.context_window = *window;
    auto max_tokens = unsigned_field(value, "maxTokens");
    if (!max_tokens) return fail(max_tokens.error());
    model.max_tokens = *max_tokens;

    if (const Json* headers = json_member(value, "headers"); headers && !headers->is_null()) {
        if (!headers->is_object()) return fail("invalid type for `headers`: expected an object");
        std::map<std::string, std::string> map;
        for (const auto& [key, header] : headers->items()) {
            if (!header.is_string()) return fail("invalid type in `headers`: expected strings");
            map[key] = header.get<std::string>();
        }
        model.headers = std::move(map);
    }
    // Stored whatever its type is; compat_value and anthropic_compat_of ignore it unless it is an
    // object.
    if (const Json* compat = json_member(value, "compat"); compat && !compat->is_null())
        model.compat = *compat;
    return model;
}

}  // namespace moxel
