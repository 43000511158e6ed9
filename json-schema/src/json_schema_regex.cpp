#include "json-schema/src/json_schema_regex.h"

#include "platform/src/regex_cache.h"

namespace moxel {

RegexOptions json_schema_regex_options() {
    RegexOptions options;
    options.dollar_end_only = true;
    options.ecmascript_escapes = true;
    return options;
}

RegexLimits json_schema_regex_limits() {
    // A schema may come from a plugin or an MCP server: its pattern must not stall a tool call.
    RegexLimits limits;
    limits.match_limit = 1'000'000;
    limits.depth_limit = 100'000;
    limits.heap_limit_kib = 32 * 1024;
    return limits;
}

Result<std::shared_ptr<const Regex>> compile_json_schema_pattern(std::string_view pattern) {
    static RegexCache cache(512);
    return cache.get(pattern, json_schema_regex_options());
}

}  // namespace moxel
