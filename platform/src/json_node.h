#pragma once
// A parsed JSON value that keeps what readers with exact error texts need to see: every key of an
// object in text order, a key given twice included, and integers apart from fractional numbers
// (5 is an integer, 5.0 is not). Moxel::Json cannot hold a repeated key, so readers that must
// report one ("duplicate field `content`") read this tree instead.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

struct JsonMember;

struct JsonNode {
    enum class Kind : unsigned char {
        Null,
        Bool,
        Unsigned,
        Negative,
        Float,
        String,
        Array,
        Object
    };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
    std::string string;
    std::vector<JsonNode> items;
    std::vector<JsonMember> members;

    bool is_null() const { return kind == Kind::Null; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
};

struct JsonMember {
    std::string key;
    JsonNode value;
};

// Parses one JSON value; only blanks may follow it. Errors carry the position.
Result<JsonNode> parse_json_node(std::string_view text);

// The value at the scanner's cursor (used by readers that scan an outer object themselves).
class JsonScanner;
Result<JsonNode> read_json_node(JsonScanner& scanner);

// To and from moxel::Json. A repeated key keeps its later value, in the place of the first.
Json to_json(const JsonNode& node);
JsonNode json_node_from(const Json& value);

// How error texts name a value met where another was expected: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_json_value(const JsonNode& node);

// A float as error texts show it: the shortest digits that read back, never an exponent, and
// ".0" when there is no fraction ("5.0", "0.0001", "1e21" as "1000000000000000000000.0").
std::string float_display_text(double value);

}  // namespace moxel
