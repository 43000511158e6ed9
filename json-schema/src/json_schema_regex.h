#pragma once
// Patterns of JSON Schemas ("pattern", "patternProperties", the "regex" format): ECMAScript
// syntax as far as PCRE2 follows it, compiled once per process and matched under limits.
#include <memory>
#include <string_view>

#include "platform/src/regex.h"
#include "platform/src/result.h"

namespace moxel {

// Unicode classes, $ only at the very end, and ECMAScript's \u and \x escapes.
RegexOptions json_schema_regex_options();

// The limits of one pattern match. A match that reaches them leaves the validation failed.
RegexLimits json_schema_regex_limits();

// The compiled pattern from a process-wide cache.
Result<std::shared_ptr<const Regex>> compile_json_schema_pattern(std::string_view pattern);

}  // namespace moxel
