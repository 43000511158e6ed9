#pragma once
// What compiling a JSON Schema yields, shared by the compiler and the evaluator.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json-schema/src/json_schema.h"
#include "platform/src/json.h"
#include "platform/src/regex.h"

namespace moxel {

enum class SchemaKeyword {
    Type,
    Enum,
    Const,
    MultipleOf,
    Maximum,
    ExclusiveMaximum,
    Minimum,
    ExclusiveMinimum,
    MaxLength,
    MinLength,
    Pattern,
    Format,
    Items,
    AdditionalItems,
    MaxItems,
    MinItems,
    UniqueItems,
    Contains,
    MaxProperties,
    MinProperties,
    Required,
    Properties,
    PatternProperties,
    AdditionalProperties,
    Dependencies,
    PropertyNames,
    AllOf,
    AnyOf,
    OneOf,
    Not,
    If,
    Then,
    Else,
    Definitions,
    Other,  // not a keyword of the draft: an annotation, ignored
};

// The keyword `name` stands for in `draft`.
SchemaKeyword schema_keyword(std::string_view name, JsonSchemaDraft draft);

struct CompiledJsonSchema {
    Json root;
    JsonSchemaDraft draft = JsonSchemaDraft::Draft7;
    // Every schema object holding "$ref", to the schema the reference leads to (inside `root`).
    std::unordered_map<const Json*, const Json*> references;
    // "pattern" values and "patternProperties" keys, compiled.
    std::unordered_map<std::string, std::shared_ptr<const Regex>> patterns;
};

// The messages of every error of `value`, in the order found.
std::vector<std::string> evaluate_json_schema(const CompiledJsonSchema& schema, const Json& value);

}  // namespace moxel
