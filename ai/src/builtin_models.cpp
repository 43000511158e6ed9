/*
 * Turns a row of the constant tables back into a Model that owns its data. Scalars are copied from
 * the row, strings are cut out of the shared text, and lists come from the slices of the side
 * tables that the row's ranges name. The row's flags decide whether an optional map or object is
 * created at all, so an empty one stays distinct from an absent one.
 */
#include "ai/src/builtin_models.h"

#include <string>

namespace moxel {

namespace {

// A range must lie within the list it was made for, as subspan requires: {5, 2} needs at least 7
// entries and gives those at 5 and 6.
template <class T>
std::span<const T> entries_of(std::span<const T> list, BuiltinRange range) {
    return list.subspan(range.first, range.count);
}

}  // namespace

Model BuiltinCatalog::model(const BuiltinModel& entry) const {
    const BuiltinCatalog& texts = *this;
    Model model{.id = std::string(texts[entry.id]),
                .name = std::string(texts[entry.name]),
                .api = std::string(texts[entry.api]),
                .provider = std::string(texts[entry.provider]),
                .base_url = std::string(texts[entry.base_url]),
                .reasoning = entry.reasoning,
                .cost = entry.cost,
                .context_window = entry.context_window,
                .max_tokens = entry.max_tokens};
    if (entry.has_thinking_level_map) {
        // Created before the loop, so that a map without entries is still present in the model.
        auto& levels = model.thinking_level_map.emplace();
        for (const auto& level : entries_of(thinking_levels, entry.thinking_levels))
            levels[level.level] = level.supported
                                      ? std::optional<std::string>(std::string(texts[level.value]))
                                      : std::nullopt;
    }
    for (const BuiltinText& kind : entries_of(inputs, entry.input))
        model.input.emplace_back(texts[kind]);
    if (entry.has_headers) {
        auto& map = model.headers.emplace();
        for (const auto& header : entries_of(headers, entry.headers))
            map.emplace(texts[header.name], texts[header.value]);
    }
    if (entry.has_compat) {
        Json& compat = model.compat.emplace(Json::object());
        for (const auto& member : entries_of(compat_members, entry.compat)) {
            // Indexing inserts the member with a null value, which is why the Null kind has
            // nothing left to do.
            Json& value = compat[std::string(texts[member.key])];
            switch (member.kind) {
                case BuiltinCompatMember::Kind::Null:
                    break;
                case BuiltinCompatMember::Kind::Boolean:
                    value = member.boolean;
                    break;
                case BuiltinCompatMember::Kind::Integer:
                    value = member.integer;
                    break;
                case BuiltinCompatMember::Kind::Unsigned:
                    value = member.unsigned_integer;
                    break;
                case BuiltinCompatMember::Kind::Float:
                    value = member.number;
                    break;
                case BuiltinCompatMember::Kind::Text:
                    value = std::string(texts[member.text]);
                    break;
            }
        }
    }
    return model;
}

}  // namespace moxel
