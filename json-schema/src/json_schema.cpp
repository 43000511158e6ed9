/*
 * Turns a JSON Schema into a checked, compiled form that evaluate_json_schema can run against
 * values. Compilation copies the schema, picks its draft and walks it from the root, checking
 * keywords, compiling patterns, recording identifiers and queuing each "$ref" it meets. The queue
 * is resolved only after that walk, because a reference may name an identifier that appears later,
 * and a last pass refuses references that loop without consuming any of the value. The tables are
 * keyed by the addresses of nodes inside the copied root, so that copy must not be modified or
 * moved once the walk has begun.
 */
#include "json-schema/src/json_schema.h"

#include <fmt/format.h>

#include <unordered_set>

#include "json-schema/src/json_schema_compiled.h"
#include "json-schema/src/json_schema_regex.h"
#include "json-schema/src/json_value_compare.h"
#include "json-schema/src/uri_reference.h"

namespace moxel {

namespace {

// Deeper schemas are refused rather than walked on an ever-growing stack.
constexpr int kMaxSchemaDepth = 256;

// One row of the keyword table. A name is recognised from the draft in `since` onwards; before
// that it counts as an unknown keyword.
struct KeywordName {
    std::string_view name;
    SchemaKeyword keyword;
    JsonSchemaDraft since;
};

// Two names may share one keyword, as the last rows do. The exclusive bounds are listed from draft
// 4 although their value changes type later; check_keyword handles that difference.
constexpr KeywordName kKeywords[] = {
    {"type", SchemaKeyword::Type, JsonSchemaDraft::Draft4},
    {"enum", SchemaKeyword::Enum, JsonSchemaDraft::Draft4},
    {"const", SchemaKeyword::Const, JsonSchemaDraft::Draft6},
    {"multipleOf", SchemaKeyword::MultipleOf, JsonSchemaDraft::Draft4},
    {"maximum", SchemaKeyword::Maximum, JsonSchemaDraft::Draft4},
    {"exclusiveMaximum", SchemaKeyword::ExclusiveMaximum, JsonSchemaDraft::Draft4},
    {"minimum", SchemaKeyword::Minimum, JsonSchemaDraft::Draft4},
    {"exclusiveMinimum", SchemaKeyword::ExclusiveMinimum, JsonSchemaDraft::Draft4},
    {"maxLength", SchemaKeyword::MaxLength, JsonSchemaDraft::Draft4},
    {"minLength", SchemaKeyword::MinLength, JsonSchemaDraft::Draft4},
    {"pattern", SchemaKeyword::Pattern, JsonSchemaDraft::Draft4},
    {"format", SchemaKeyword::Format, JsonSchemaDraft::Draft4},
    {"items", SchemaKeyword::Items, JsonSchemaDraft::Draft4},
    {"additionalItems", SchemaKeyword::AdditionalItems, JsonSchemaDraft::Draft4},
    {"maxItems", SchemaKeyword::MaxItems, JsonSchemaDraft::Draft4},
    {"minItems", SchemaKeyword::MinItems, JsonSchemaDraft::Draft4},
    {"uniqueItems", SchemaKeyword::UniqueItems, JsonSchemaDraft::Draft4},
    {"contains", SchemaKeyword::Contains, JsonSchemaDraft::Draft6},
    {"maxProperties", SchemaKeyword::MaxProperties, JsonSchemaDraft::Draft4},
    {"minProperties", SchemaKeyword::MinProperties, JsonSchemaDraft::Draft4},
    {"required", SchemaKeyword::Required, JsonSchemaDraft::Draft4},
    {"properties", SchemaKeyword::Properties, JsonSchemaDraft::Draft4},
    {"patternProperties", SchemaKeyword::PatternProperties, JsonSchemaDraft::Draft4},
    {"additionalProperties", SchemaKeyword::AdditionalProperties, JsonSchemaDraft::Draft4},
    {"dependencies", SchemaKeyword::Dependencies, JsonSchemaDraft::Draft4},
    {"propertyNames", SchemaKeyword::PropertyNames, JsonSchemaDraft::Draft6},
    {"allOf", SchemaKeyword::AllOf, JsonSchemaDraft::Draft4},
    {"anyOf", SchemaKeyword::AnyOf, JsonSchemaDraft::Draft4},
    {"oneOf", SchemaKeyword::OneOf, JsonSchemaDraft::Draft4},
    {"not", SchemaKeyword::Not, JsonSchemaDraft::Draft4},
    {"if", SchemaKeyword::If, JsonSchemaDraft::Draft7},
    {"then", SchemaKeyword::Then, JsonSchemaDraft::Draft7},
    {"else", SchemaKeyword::Else, JsonSchemaDraft::Draft7},
    {"definitions", SchemaKeyword::Definitions, JsonSchemaDraft::Draft4},
    // Later drafts' name for "definitions": schemas written for them still find their targets.
    {"$defs", SchemaKeyword::Definitions, JsonSchemaDraft::Draft4},
};

constexpr std::string_view kTypeNames[] = {"array",  "boolean", "integer", "null",
                                           "number", "object",  "string"};

bool is_type_name(const Json& value) {
    if (!value.is_string()) return false;
    for (std::string_view name : kTypeNames)
        if (value.get_ref<const std::string&>() == name) return true;
    return false;
}

// The order of the tests matters: the number is converted to double only once it is known to be
// one. Zero passes.
bool is_non_negative_integer(const Json& value) {
    return value.is_number() && is_integral_json_number(value) && value.get<double>() >= 0;
}

// An empty array passes, so an empty "required" is accepted and an empty dependency counts as a
// list of property names, not as a schema.
bool is_string_array(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& item : value)
        if (!item.is_string()) return false;
    return true;
}

JsonSchemaDraft draft_of(const Json& schema, JsonSchemaDraft fallback) {
    const Json* uri = json_member(schema, "$schema");
    if (!uri || !uri->is_string()) return fallback;
    std::string_view text = uri->get_ref<const std::string&>();
    if (text.ends_with("#")) text.remove_suffix(1);
    if (text.starts_with("https://"))
        text.remove_prefix(8);
    else if (text.starts_with("http://"))
        text.remove_prefix(7);
    if (text == "json-schema.org/draft-04/schema") return JsonSchemaDraft::Draft4;
    if (text == "json-schema.org/draft-06/schema") return JsonSchemaDraft::Draft6;
    if (text == "json-schema.org/draft-07/schema") return JsonSchemaDraft::Draft7;
    return fallback;
}

// Checks a schema and everything below it, gathers the identifiers ("$id", draft 4's "id")
// and then resolves every "$ref".
class SchemaCompiler {
  public:
    // The root and the draft must already be set in `out`, since the walk reads both.
    explicit SchemaCompiler(CompiledJsonSchema& out) : out_(out) {}

    // The order is fixed: walk first, so that the identifiers are known, then references, then the
    // loop check, which needs the edges that the resolved references add.
    Status run() {
        if (Status walked = walk(out_.root, "", 0); !walked) return walked;
        // Walking a target can queue further references, so this runs until the queue is empty. It
        // ends because a schema already in bases_ is not walked again.
        while (!pending_.empty()) {
            // The entry is copied out, not bound by reference, because pop_back destroys it.
            auto [node, reference] = pending_.back();
            pending_.pop_back();
            auto target = resolve(reference);
            if (!target) return fail(std::move(target.error()));
            out_.references[node] = target->first;
            in_place_[node].push_back(target->first);
            // A pointer can lead to a place no keyword walked, such as a schema stored under an
            // unknown name. It is checked here, with the depth counted from 0 again.
            if (!bases_.contains(target->first)) {
                if (Status walked = walk(*target->first, target->second, 0); !walked) return walked;
            }
        }
        return check_reference_loops();
    }

  private:
    // Checks one schema and what its keywords hold below it. `base` is the identifier that
    // relative references are resolved against, and `depth` grows by one with each nested schema,
    // so 256 is still accepted and 257 is refused.
    Status walk(const Json& schema, const std::string& base, int depth) {
        // bases_ doubles as the set of visited schemas. Without this test, a subschema reached
        // both by the walk and through a reference would have its edges and references recorded
        // twice.
        if (bases_.contains(&schema)) return {};
        if (depth > kMaxSchemaDepth) return fail("schema nested too deeply");
        if (schema.is_boolean()) {
            bases_.emplace(&schema, base);
            return {};
        }
        if (!schema.is_object()) return fail("a schema must be an object or a boolean");
        if (const Json* reference = json_member(schema, "$ref")) {
            // Beside "$ref" every other keyword is ignored, "$id" included.
            if (!reference->is_string()) return fail("\"$ref\" must be a string");
            bases_.emplace(&schema, base);
            pending_.emplace_back(
                &schema, resolve_uri_reference(base, reference->get_ref<const std::string&>()));
            return {};
        }
        std::string own_base = base;
        // The identifier is read before the other members, whatever their order, because it sets
        // the base for every reference nested below.
        if (const Json* id =
                json_member(schema, out_.draft == JsonSchemaDraft::Draft4 ? "id" : "$id")) {
            if (!id->is_string()) return fail("an identifier must be a string");
            own_base = identify(schema, base, id->get_ref<const std::string&>());
        }
        bases_.emplace(&schema, own_base);
        // Each level puts its keyword before the message: a bad type under "properties" reads
        // "properties": "type": unknown type. The name of the property itself is not included.
        for (const auto& [name, value] : schema.items()) {
            if (Status checked = check_keyword(schema, name, value, own_base, depth + 1); !checked)
                return fail(fmt::format("\"{}\": {}", name, checked.error()));
        }
        return {};
    }

    // Registers the schema under its identifier; returns the base for what lies below it.
    std::string identify(const Json& schema, const std::string& base, const std::string& id) {
        // If this resolves to "a.json#foo", the schema is stored under "a.json#foo" and, unless
        // the id itself starts with "#", under "a.json" too. Without a "#", substr takes the whole
        // text as the document.
        const std::string resolved = resolve_uri_reference(base, id);
        const std::size_t hash = resolved.find('#');
        const std::string document = resolved.substr(0, hash);
        if (hash != std::string::npos && hash + 1 < resolved.size())
            identified_.try_emplace(resolved, &schema);
        if (id.starts_with('#')) return base;  // a plain name for this schema, same base
        // try_emplace keeps the first schema registered under a name, so a later duplicate does
        // not replace it. The same holds for the "" entry that stands for the root.
        identified_.try_emplace(document, &schema);
        return document;
    }

    // Serves "allOf", "anyOf" and "oneOf", which must not be empty. The array form of "items" may
    // be, and so has its own loop in check_keyword.
    Status walk_each(const Json& schemas, const std::string& base, int depth) {
        if (!schemas.is_array() || schemas.empty())
            return fail("must be a non-empty array of schemas");
        for (const Json& item : schemas)
            if (Status walked = walk(item, base, depth); !walked) return walked;
        return {};
    }

    // The member names are free text, such as property or definition names, so only the values are
    // walked as schemas.
    Status walk_members(const Json& schemas, const std::string& base, int depth) {
        if (!schemas.is_object()) return fail("must be an object of schemas");
        for (const auto& [name, item] : schemas.items())
            if (Status walked = walk(item, base, depth); !walked) return walked;
        return {};
    }

    // Patterns are stored by their text, so one used by both "pattern" and "patternProperties" is
    // compiled once. A pattern that does not compile fails the whole schema.
    Status add_pattern(const std::string& pattern) {
        if (out_.patterns.contains(pattern)) return {};
        auto compiled = compile_json_schema_pattern(pattern);
        if (!compiled) return fail(fmt::format("bad pattern {}: {}", pattern, compiled.error()));
        out_.patterns.emplace(pattern, std::move(*compiled));
        return {};
    }

    // Checks the value of one keyword and walks the schemas inside it. `base` and `depth` are
    // already those for the nested schemas. Where a nested schema applies to the same value as
    // `schema`, an edge is added to in_place_ for the loop check.
    Status check_keyword(const Json& schema, std::string_view name, const Json& value,
                         const std::string& base, int depth) {
        const bool draft4 = out_.draft == JsonSchemaDraft::Draft4;
        switch (schema_keyword(name, out_.draft)) {
            case SchemaKeyword::Type:
                if (is_type_name(value)) return {};
                if (value.is_array()) {
                    for (const Json& item : value)
                        if (!is_type_name(item)) return fail("unknown type");
                    return {};
                }
                return fail("unknown type");
            case SchemaKeyword::Enum:
                if (!value.is_array()) return fail("must be an array");
                return {};
            case SchemaKeyword::Const:
                return {};
            case SchemaKeyword::Definitions:
                return walk_members(value, base, depth);
            case SchemaKeyword::MultipleOf:
                // Zero is refused along with negative numbers, as nothing can be a multiple of it
                // in a useful sense.
                if (!value.is_number() || compare_json_numbers(value, Json(0)) <= 0)
                    return fail("must be a number above 0");
                return {};
            case SchemaKeyword::Maximum:
            case SchemaKeyword::Minimum:
                if (!value.is_number()) return fail("must be a number");
                return {};
            case SchemaKeyword::ExclusiveMaximum:
            case SchemaKeyword::ExclusiveMinimum:
                // In draft 4 these are flags that modify "maximum" and "minimum"; from draft 6 on
                // they are bounds of their own.
                if (draft4 ? !value.is_boolean() : !value.is_number())
                    return fail(draft4 ? "must be a boolean" : "must be a number");
                return {};
            case SchemaKeyword::MaxLength:
            case SchemaKeyword::MinLength:
            case SchemaKeyword::MaxItems:
            case SchemaKeyword::MinItems:
            case SchemaKeyword::MaxProperties:
            case SchemaKeyword::MinProperties:
                if (!is_non_negative_integer(value)) return fail("must be a non-negative integer");
                return {};
            case SchemaKeyword::Pattern:
                if (!value.is_string()) return fail("must be a string");
                return add_pattern(value.get_ref<const std::string&>());
            case SchemaKeyword::Format:
                if (!value.is_string()) return fail("must be a string");
                return {};
            case SchemaKeyword::Items:
                // The array form gives one schema per position, the other form a single schema for
                // the items.
                if (value.is_array()) {
                    for (const Json& item : value)
                        if (Status walked = walk(item, base, depth); !walked) return walked;
                    return {};
                }
                return walk(value, base, depth);
            case SchemaKeyword::AdditionalItems:
            case SchemaKeyword::Contains:
            case SchemaKeyword::AdditionalProperties:
            case SchemaKeyword::PropertyNames:
                // These apply to an item, a property or a property name, never to the value
                // itself, so no edge is recorded. A recursive schema such as {"items": {"$ref":
                // "#"}} is therefore allowed.
                return walk(value, base, depth);
            case SchemaKeyword::Not:
            case SchemaKeyword::If:
            case SchemaKeyword::Then:
            case SchemaKeyword::Else:
                // These judge the same value as their parent. The edge is what lets {"not":
                // {"$ref": "#"}} be found as a loop.
                in_place_[&schema].push_back(&value);
                return walk(value, base, depth);
            case SchemaKeyword::UniqueItems:
                if (!value.is_boolean()) return fail("must be a boolean");
                return {};
            case SchemaKeyword::Required:
                if (!is_string_array(value)) return fail("must be an array of strings");
                return {};
            case SchemaKeyword::Properties:
                return walk_members(value, base, depth);
            case SchemaKeyword::PatternProperties:
                if (!value.is_object()) return fail("must be an object of schemas");
                // Here the member names are regular expressions, so they are compiled before the
                // members are walked as schemas.
                for (const auto& [pattern, item] : value.items())
                    if (Status added = add_pattern(pattern); !added) return added;
                return walk_members(value, base, depth);
            case SchemaKeyword::Dependencies:
                if (!value.is_object()) return fail("must be an object");
                for (const auto& [property, item] : value.items()) {
                    // A list of strings names properties and holds no schema. Anything else is
                    // walked as a schema that applies to the whole object, hence the edge.
                    if (is_string_array(item)) continue;
                    in_place_[&schema].push_back(&item);
                    if (Status walked = walk(item, base, depth); !walked) return walked;
                }
                return {};
            case SchemaKeyword::AllOf:
            case SchemaKeyword::AnyOf:
            case SchemaKeyword::OneOf:
                // The array test is needed because walk_each, which reports a value of the wrong
                // type, runs only after this loop.
                if (value.is_array())
                    for (const Json& item : value) in_place_[&schema].push_back(&item);
                return walk_each(value, base, depth);
            // Unknown keywords are accepted and their contents left unwalked, unless a reference
            // leads there.
            case SchemaKeyword::Other:
                return {};
        }
        return {};
    }

    // The schema a resolved reference leads to, with the base of the document holding it.
    Result<std::pair<const Json*, std::string>> resolve(const std::string& reference) {
        // For example, "a.json#/definitions/b" splits into the document "a.json" and the fragment
        // "/definitions/b".
        const std::size_t hash = reference.find('#');
        const std::string document = reference.substr(0, hash);
        const std::string fragment =
            hash == std::string::npos ? std::string() : reference.substr(hash + 1);
        // Only identifiers found in this schema are looked up; nothing is fetched, so a reference
        // to any other document is an error.
        auto found = identified_.find(document);
        if (found == identified_.end())
            return fail(fmt::format("cannot resolve the reference {}", reference));
        if (fragment.empty()) return std::pair{found->second, document};
        // A fragment without a leading slash is a plain name, which identify stores under the full
        // reference, "#" included. Otherwise the fragment is a JSON pointer.
        if (fragment.front() != '/') {
            auto named = identified_.find(reference);
            if (named == identified_.end())
                return fail(fmt::format("cannot resolve the reference {}", reference));
            return std::pair{named->second, document};
        }
        const Json* node = found->second;
        // Decoding comes before splitting, so an encoded slash separates tokens just as a plain
        // one does. A slash inside a key has to be written "~1".
        const std::string pointer = percent_decode(fragment);
        std::size_t start = 1;
        while (true) {
            std::size_t slash = pointer.find('/', start);
            std::string token = pointer.substr(
                start, slash == std::string::npos ? std::string::npos : slash - start);
            std::string unescaped;
            // Both escapes are undone in one pass from left to right: "~01" gives "~" and then
            // "1", so "~1" and not "/". A "~" before any other character is kept.
            for (std::size_t i = 0; i < token.size(); ++i) {
                if (token[i] == '~' && i + 1 < token.size() &&
                    (token[i + 1] == '0' || token[i + 1] == '1')) {
                    unescaped.push_back(token[++i] == '0' ? '~' : '/');
                } else {
                    unescaped.push_back(token[i]);
                }
            }
            node = step_into(*node, unescaped);
            if (!node) return fail(fmt::format("cannot resolve the reference {}", reference));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return std::pair{node, document};
    }

    // Follows one pointer token into an object or array, or returns null when it leads nowhere. An
    // array index must be all digits without a leading zero: "0" is valid, "01" and "-" are not.
    static const Json* step_into(const Json& node, const std::string& token) {
        if (node.is_object()) return json_member(node, token);
        if (!node.is_array() || token.empty() || (token.size() > 1 && token.front() == '0'))
            return nullptr;
        std::size_t index = 0;
        for (char c : token) {
            // Stopping once the index exceeds the size keeps a long run of digits from
            // overflowing. With 3 items, "999" stops at its second digit, since 9 > 3.
            if (c < '0' || c > '9' || index > node.size()) return nullptr;
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        return index < node.size() ? &node[index] : nullptr;
    }

    // A loop of references and combinators that never steps into the value would never end.
    Status check_reference_loops() {
        // Open marks a schema on the path being followed, Done one whose edges have all been
        // followed without finding a loop.
        enum class Mark { Open, Done };
        std::unordered_map<const Json*, Mark> marks;
        // The edges may form several separate graphs, so a search starts from every schema not yet
        // marked.
        for (const auto& [start, edges] : in_place_) {
            if (marks.contains(start)) continue;
            // Iterative depth-first search: (node, index of the next edge to follow).
            std::vector<std::pair<const Json*, std::size_t>> stack{{start, 0}};
            marks[start] = Mark::Open;
            while (!stack.empty()) {
                auto& [node, next] = stack.back();
                auto found = in_place_.find(node);
                if (found == in_place_.end() || next >= found->second.size()) {
                    marks[node] = Mark::Done;
                    stack.pop_back();
                    continue;
                }
                // The edge index must advance before the push below, which may reallocate the
                // stack and leave `node` and `next` dangling.
                const Json* target = found->second[next++];
                // Meeting a Done schema again is fine: two "allOf" branches may refer to the same
                // definition. Only an Open one closes a loop.
                auto mark = marks.find(target);
                if (mark == marks.end()) {
                    marks[target] = Mark::Open;
                    stack.emplace_back(target, 0);
                } else if (mark->second == Mark::Open) {
                    return fail("references loop without reaching into the value");
                }
            }
        }
        return {};
    }

    // Must stay declared above identified_, whose initializer takes the address of the root
    // through it.
    CompiledJsonSchema& out_;
    // Schemas by resolved identifier. The "" entry lets "#" and "#/..." work in a schema that has
    // no identifier.
    std::unordered_map<std::string, const Json*> identified_{{"", &out_.root}};
    // The base of each schema walked so far; being present here also means visited.
    std::unordered_map<const Json*, std::string> bases_;
    // Schemas holding a "$ref" that still has to be resolved, each with its reference already
    // joined to the base.
    std::vector<std::pair<const Json*, std::string>> pending_;
    // Subschemas that apply to the same value as their parent.
    std::unordered_map<const Json*, std::vector<const Json*>> in_place_;
};

}  // namespace

SchemaKeyword schema_keyword(std::string_view name, JsonSchemaDraft draft) {
    // The comparison relies on the drafts being declared in ascending order. For example, "if" in
    // a draft 6 schema gives Other, so its value is neither checked nor walked.
    for (const KeywordName& entry : kKeywords)
        if (entry.name == name) return draft >= entry.since ? entry.keyword : SchemaKeyword::Other;
    return SchemaKeyword::Other;
}

JsonSchema::JsonSchema(std::shared_ptr<const CompiledJsonSchema> compiled)
    : compiled_(std::move(compiled)) {}

// Gives a ready schema or the first error found. `default_draft` counts only when "$schema" names
// no known draft.
Result<JsonSchema> JsonSchema::compile(const Json& schema, JsonSchemaDraft default_draft) {
    auto compiled = std::make_shared<CompiledJsonSchema>();
    // The copy is made before the compiler runs, so the recorded addresses point into the shared
    // object and the caller's schema need not outlive this call. Moving the shared pointer
    // afterwards leaves those addresses valid.
    compiled->root = schema;
    compiled->draft = draft_of(schema, default_draft);
    SchemaCompiler compiler(*compiled);
    if (Status ok = compiler.run(); !ok) return fail(std::move(ok.error()));
    return JsonSchema(std::move(compiled));
}

std::vector<std::string> JsonSchema::validate(const Json& value) const {
    return evaluate_json_schema(*compiled_, value);
}

JsonSchemaDraft JsonSchema::draft() const { return compiled_->draft; }

}  // namespace moxel
