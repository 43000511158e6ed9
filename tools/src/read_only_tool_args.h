#pragma once
// How the read-only tools (read, grep, find, ls) read their arguments and describe them.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/json.h"

namespace moxel {

// A text argument counts only when it is a JSON string.
std::optional<std::string> text_argument(const Json& arguments, std::string_view name);

// A number argument counts when it holds a non-negative integral value that fits 64 bits, in any
// JSON form that argument coercion produces: 30, 30.0 and "30" all give 30. Negative numbers,
// fractions such as 2.5 and other texts count as absent.
std::optional<std::uint64_t> count_argument(const Json& arguments, std::string_view name);

// True only for the JSON literal true.
bool flag_argument(const Json& arguments, std::string_view name);

struct ArgumentSpec {
    const char* name;
    const char* type;  // "string", "number" or "boolean"
    const char* description;
};

// {"type": "object", "properties": {name: {"type", "description"}...}, "required": [...] (left out
// when empty), "additionalProperties": false}.
Json read_only_tool_schema(std::initializer_list<ArgumentSpec> arguments,
                           std::initializer_list<const char*> required);

// 2 * limit for the "Use limit={} for more" notices, kept at the largest number instead of
// wrapping around.
std::uint64_t doubled_limit(std::uint64_t limit);

}  // namespace moxel
