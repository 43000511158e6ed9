#include "ai/src/builtin_models.h"

#include <string>

namespace moxel {

namespace {

Json json_of(const BuiltinCompatMember& member) {
    return std::visit(
        [](auto value) {
            if constexpr (std::is_same_v<decltype(value), std::string_view>)
                return Json(std::string(value));
            else
                return Json(value);
        },
        member.value);
}

}  // namespace

Model model_of(const BuiltinModel& entry) {
    Model model{.id = std::string(entry.id),
                .name = std::string(entry.name),
                .api = std::string(entry.api),
                .provider = std::string(entry.provider),
                .base_url = std::string(entry.base_url),
                .reasoning = entry.reasoning,
                .cost = entry.cost,
                .context_window = entry.context_window,
                .max_tokens = entry.max_tokens};
    if (entry.thinking_level_map) {
        auto& levels = model.thinking_level_map.emplace();
        for (const auto& [level, value] : *entry.thinking_level_map)
            levels[level] = value ? std::optional<std::string>(*value) : std::nullopt;
    }
    model.input.assign(entry.input.begin(), entry.input.end());
    if (entry.headers) {
        auto& headers = model.headers.emplace();
        for (const auto& [name, value] : *entry.headers)
            headers.emplace(std::string(name), std::string(value));
    }
    if (entry.compat) {
        Json& compat = model.compat.emplace(Json::object());
        for (const auto& member : *entry.compat) compat[std::string(member.key)] = json_of(member);
    }
    return model;
}

}  // namespace moxel
