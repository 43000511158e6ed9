#pragma once
// JSON for the whole system: nlohmann's ordered_json (objects keep insertion order), written by
// our own compact writer so that escapes and number forms are exact, and read by a parser that
// reports duplicate keys.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

using Json = nlohmann::ordered_json;

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other controls as \u00xx (lowercase),
// everything else (DEL and non-ASCII included) as its raw bytes.
void write_json_string(std::string& out, std::string_view text);

// Appends the escape of one byte that a JSON string cannot hold as it is: " \\ or a control
// below 0x20, in the forms write_json_string uses.
void append_json_escape(std::string& out, unsigned char c);

// Appends the shortest decimal form that reads back to the same double: "3.0", "0.1", "9e-7",
// "1e21", "1.5e-8". Non-finite values are written as null.
void write_json_double(std::string& out, double value);

// A number kept as its JSON text, which write_json writes back unchanged: for a value that must
// be echoed as it came, where a double would round it (123456789012345678901234567890). `text`
// must be a JSON number. Held as a binary value of a subtype of its own.
Json json_number_text(std::string_view text);

// Appends `value` in compact form (no blanks), numbers as stored.
void write_json(std::string& out, const Json& value);
std::string to_json_text(const Json& value);

// Two-space indented form, for files people read (auth.json, settings).
std::string to_pretty_json_text(const Json& value);

// Parses one JSON text. Fails on syntax errors and on a key given twice in one object.
Result<Json> parse_json(std::string_view text);

// Like parse_json, but a key given twice directly inside the object found at `path` (the keys
// leading to it from the root) keeps its later value instead of failing.
Result<Json> parse_json_allowing_duplicates_at(std::string_view text,
                                               const std::vector<std::string>& path);

// Parses one JSON text; a key given twice keeps its later value.
Result<Json> parse_json_lenient(std::string_view text);

// Typed member access that tells a missing key from a wrong type.
const Json* json_member(const Json& object, std::string_view key);

}  // namespace moxel
