#pragma once
// Tool arguments against the tool's JSON Schema. Models often send the right shape with the
// wrong JSON types ("42" for a number, "true" for a flag): coercion rewrites such values where
// the schema asks for another type, then validation checks the result.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/src/json.h"

namespace moxel {

// A new value with strings turned into the numbers, booleans and nulls the schema asks for,
// through "anyOf", "oneOf", type lists, "properties" and "items". Never fails; `value` is left
// untouched.
Json coerce_arguments(const Json& schema, const Json& value);

// A copy of the schema per type name of `names`, each with that one name as its "type".
std::vector<Json> coerce_type_list(const Json& schema, const Json& names);

// Nothing when the value is valid (or the schema cannot be compiled); otherwise the message of
// every error, joined with "; ".
std::optional<std::string> validate_arguments(const Json& schema, const Json& value);

}  // namespace moxel
