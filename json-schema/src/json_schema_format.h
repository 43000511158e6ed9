#pragma once
// The "format" keyword of JSON Schema: which strings each known format admits.
#include <string_view>

namespace moxel {

// Whether `format` is one that validation checks: "date-time", "date", "time", "email",
// "hostname", "ipv4", "ipv6", "uri", "uri-reference", "json-pointer", "relative-json-pointer"
// and "regex". Other formats are annotations only.
bool is_checked_format(std::string_view format);

// Whether `text` is a valid instance of `format`; true for every format that is not checked.
bool matches_format(std::string_view format, std::string_view text);

}  // namespace moxel
