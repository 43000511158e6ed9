#pragma once
// The toolkit's own small JSON reader for the user's theme and key files: its errors are short
// and point at a character position, so they can be shown to the user as they are.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

struct TuiJson {
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<TuiJson> array;
    // Ordered by key; a later member with the same key replaces an earlier one.
    std::map<std::string, TuiJson> object;

    bool is_object() const { return type == Type::Object; }
    bool is_array() const { return type == Type::Array; }
    bool is_string() const { return type == Type::String; }
    bool is_number() const { return type == Type::Number; }
    // The member named `key` of an object; null for a missing member or a non-object.
    const TuiJson* find(std::string_view key) const;
};

// "null", "boolean", "number", "string", "array" or "object", as the error messages name types.
std::string_view tui_json_type_name(const TuiJson& value);

// Positions in the error texts count characters (code points) from 0, not bytes.
Result<TuiJson> parse_tui_json(std::string_view text);

}  // namespace moxel
