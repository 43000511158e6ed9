#pragma once
// Reading fields of streamed provider events, where a missing field or one of another type
// counts as empty.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/src/json.h"

namespace moxel {

// The member when it is an unsigned integer, else 0.
inline std::uint64_t unsigned_field(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

// The member when it is a string, else "".
inline std::string string_field(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The member when it is a non-empty string, else nullptr.
inline const std::string* nonempty_string_field(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (!value || !value->is_string()) return nullptr;
    const std::string& text = value->get_ref<const std::string&>();
    return text.empty() ? nullptr : &text;
}

// The member, or a null value when it is missing (so nested reads need no checks).
inline const Json& field_or_null(const Json& object, std::string_view key) {
    static const Json null_value;
    const Json* value = json_member(object, key);
    return value ? *value : null_value;
}

}  // namespace moxel
