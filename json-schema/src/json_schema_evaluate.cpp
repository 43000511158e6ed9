// Checking a value against a compiled JSON Schema, keyword by keyword in the schema's order.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include "json-schema/src/json_schema_compiled.h"
#include "json-schema/src/json_schema_format.h"
#include "json-schema/src/json_schema_regex.h"
#include "json-schema/src/json_value_compare.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace {

// Values nested deeper than this (under a recursive schema) are refused, not walked on the stack.
constexpr int kMaxEvaluationDepth = 256;
// Messages show values in compact JSON, cut after this many bytes.
constexpr std::size_t kDescribeLimit = 80;

// Appends until `out` passes the limit, then every deeper call returns at once. Each nested array
// or object adds at least its opening bracket before going deeper, so a value nested thousands of
// levels deep costs about 80 levels of recursion here. The closing brackets are still appended;
// describe() cuts whatever runs over.
void describe_into(std::string& out, const Json& value) {
    if (out.size() > kDescribeLimit) return;
    switch (value.type()) {
        case Json::value_t::string: {
            // A long string is cut before escaping, so a huge value costs nothing here; what is
            // kept still runs past the limit, so describe() marks the cut.
            std::string_view text = value.get_ref<const std::string&>();
            // The 4 spare bytes cover a character split by the cut: of 84 bytes at most 3 are
            // dropped as an incomplete character, which leaves 81, still more than the limit of
            // 80. Without them a long string could end up looking like one that fitted.
            if (text.size() > kDescribeLimit + 4)
                text = text.substr(0, utf8_complete_prefix(text.substr(0, kDescribeLimit + 4)));
            write_json_string(out, text);
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            // The size is tested before each item, so an array of a million numbers stops after
            // the first few dozen.
            for (std::size_t i = 0; i < value.size() && out.size() <= kDescribeLimit; ++i) {
                if (i > 0) out.push_back(',');
                describe_into(out, value[i]);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (out.size() > kDescribeLimit) break;
                if (!first) out.push_back(',');
                first = false;
                write_json_string(out, key);
                out.push_back(':');
                describe_into(out, item);
            }
            out.push_back('}');
            break;
        }
        // Numbers, booleans and null are short, so they are written whole.
        default:
            write_json(out, value);
    }
}

// The value as compact JSON, for messages; "..." marks a cut.
std::string describe(const Json& value) {
    std::string out;
    describe_into(out, value);
    // Text of exactly 80 bytes stays as it is; 81 bytes or more are cut to at most 80 and gain the
    // dots, so a description never exceeds 83 bytes. The cut backs up to a whole character to keep
    // the message valid UTF-8.
    if (out.size() > kDescribeLimit) {
        out.resize(utf8_complete_prefix(std::string_view(out).substr(0, kDescribeLimit)));
        out.append("...");
    }
    return out;
}

// Unlike describe(), this never shortens: property names, type names and patterns appear in
// messages in full, with quotes and escapes.
std::string json_quoted(std::string_view text) {
    std::string out;
    write_json_string(out, text);
    return out;
}

// Only a count of 1 takes the singular, so zero gives "0 items".
std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

// Reads a count such as "maxLength", which must not be negative: a negative integer would wrap to
// a huge limit. Counts written as floating point are accepted too, so 3.0 gives 3.
std::uint64_t limit_of(const Json& keyword) {
    if (keyword.is_number_integer()) return keyword.get<std::uint64_t>();
    const double limit = keyword.get<double>();
    // The literal rounds to 2^64 as a double, the first value that no longer fits. Casting it or
    // anything larger would be undefined behaviour, so a limit like 1e30 becomes the largest count
    // instead.
    return limit >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(limit);
}

// The absolute value, unsigned so that every 64-bit integer fits. The unsigned case is read first
// because values above 9223372036854775807 do not fit std::int64_t.
std::uint64_t magnitude(const Json& integer) {
    if (integer.is_number_unsigned()) return integer.get<std::uint64_t>();
    const std::int64_t value = integer.get<std::int64_t>();
    // Negating the smallest std::int64_t directly would overflow. Adding 1 first gives
    // -9223372036854775807, which negates cleanly, and the final + 1 in unsigned arithmetic
    // restores 9223372036854775808.
    return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                     : static_cast<std::uint64_t>(value);
}

// Two integers are compared by exact remainder, which stays right beyond 2^53, where doubles skip
// integers. Signs play no part: -9 and 3 give 9 % 3 == 0. The divisor must not be zero, as an
// integer remainder by zero is undefined.
bool is_multiple_of(const Json& value, const Json& divisor) {
    if (value.is_number_integer() && divisor.is_number_integer())
        return magnitude(value) % magnitude(divisor) == 0;
    // Decimal fractions have no exact binary form: 0.0075 / 0.0001 is 74.99999999999999.
    const double quotient = value.get<double>() / divisor.get<double>();
    // A division can overflow, as 1e308 / 0.001 does; an infinite quotient has no nearest integer
    // and counts as not a multiple.
    if (!std::isfinite(quotient)) return false;
    const double nearest = std::nearbyint(quotient);
    // The allowance grows with the quotient because the gaps between doubles do. For 0.0075 /
    // 0.0001 it is about 1.3e-13, while the quotient is only about 1.4e-14 away from 75, so it
    // passes; 0.0075 / 0.0002 gives 37.5, half a unit off, and fails. The floor of 1.0 keeps the
    // allowance from shrinking towards zero for small quotients.
    const double tolerance =
        8 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(quotient));
    return std::fabs(quotient - nearest) <= tolerance;
}

// An integer satisfies both "number" and "integer". The draft is not consulted, so "integer" means
// the same in all of them, and an unknown type name matches nothing.
bool has_type(const Json& value, std::string_view type) {
    if (type == "string") return value.is_string();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    if (type == "number") return value.is_number();
    if (type == "integer") return value.is_number() && is_integral_json_number(value);
    return false;
}

// Messages of a full check, or only the verdict of a yes-or-no check (inside anyOf, not, ...),
// where the first error settles the answer and no message is built.
class Errors {
  public:
    explicit Errors(bool collect) : collect_(collect) {}

    // `make_message` runs before add() returns or not at all, so callers may capture their locals
    // by reference. In a yes-or-no check it is never called, which spares the cost of describing
    // values.
    template <class MakeMessage>
    void add(MakeMessage&& make_message) {
        failed_ = true;
        if (collect_) messages_.push_back(make_message());
    }
    // A failure whose message is given once at the end (a pattern that reached its limits).
    void fail_without_message() { failed_ = true; }

    // Kept apart from the message list, because a yes-or-no check and fail_without_message() both
    // fail without leaving any text.
    bool failed() const { return failed_; }
    // True only in a yes-or-no check that has already failed. Loops test it to stop early there,
    // while a full check runs on through the same loops and gathers further errors.
    bool settled() const { return failed_ && !collect_; }
    // Moves the list out, so it is to be called once, when the check is over.
    std::vector<std::string> take_messages() { return std::move(messages_); }

  private:
    bool collect_;
    bool failed_ = false;
    std::vector<std::string> messages_;
};

// Walks schema and value together. evaluate() guards the depth and calls evaluate_here(), which
// follows a reference or passes each keyword to check(), and that picks the method for the
// keyword's group. Those methods come back through evaluate() when a subschema's errors belong to
// the caller, or through passes() when only its verdict counts. `depth_` and `too_complex` are
// shared by the whole walk, nested yes-or-no checks included, and `too_complex` is never cleared,
// so one Evaluator serves one value.
class Evaluator {
  public:
    // Only a reference is kept, so the compiled schema must outlive the evaluator.
    explicit Evaluator(const CompiledJsonSchema& schema) : schema_(schema) {}

    void evaluate(const Json& schema, const Json& value, Errors& errors) {
        // The depth counts open calls of this method, not levels of the value: following a "$ref"
        // or entering an "allOf" branch uses one up as well. 256 calls may be open at once; the
        // next one adds an error instead of recursing.
        if (depth_ >= kMaxEvaluationDepth) {
            errors.add([] { return std::string("value nested too deeply to validate"); });
            return;
        }
        ++depth_;
        evaluate_here(schema, value, errors);
        --depth_;
    }

    // A fresh Errors keeps the subschema's failures out of the caller's messages and stops at the
    // first one. Patterns that reach their limits are still noted in `too_complex`, so the value
    // is refused even if another "anyOf" branch passes.
    bool passes(const Json& schema, const Json& value) {
        Errors verdict(false);
        evaluate(schema, value, verdict);
        return !verdict.failed();
    }

    // Patterns that reached their limits, each once, in the order met.
    std::vector<std::string> too_complex;

  private:
    void evaluate_here(const Json& schema, const Json& value, Errors& errors) {
        // A boolean stands for a whole schema: true accepts any value, false accepts none.
        if (schema.is_boolean()) {
            if (!schema.get<bool>())
                errors.add([&] { return "False schema does not allow " + describe(value); });
            return;
        }
        // References are found by the address of the schema object, so schemas must be handed
        // around by reference to the nodes inside `root`; a copy would not be found. The return
        // means that keywords beside a "$ref" are ignored.
        if (auto reference = schema_.references.find(&schema);
            reference != schema_.references.end()) {
            evaluate(*reference->second, value, errors);
            return;
        }
        // Each keyword is judged on its own, and messages come out in the order this loop meets
        // the keywords. Those that depend on a neighbour look it up in `schema` themselves.
        for (const auto& [name, keyword] : schema.items()) {
            if (errors.settled()) return;
            check(schema, schema_keyword(name, schema_.draft), keyword, value, errors);
        }
    }

    // Whether the pattern matches; nothing when it reached its limits (the value then fails).
    std::optional<bool> search(const std::string& pattern, std::string_view text, Errors& errors) {
        // Patterns were compiled along with the schema and are only looked up here by their text.
        // One without an entry counts as not matching.
        auto found = schema_.patterns.find(pattern);
        if (found == schema_.patterns.end()) return false;
        auto matched = found->second->matches(text, json_schema_regex_limits());
        // An empty result means the match limits were reached, which is neither a match nor a
        // mismatch.
        if (matched) return *matched;
        // The same pattern may hit its limits on every item of an array; this test keeps it to a
        // single message.
        if (std::find(too_complex.begin(), too_complex.end(), pattern) == too_complex.end())
            too_complex.push_back(pattern);
        errors.fail_without_message();
        return std::nullopt;
    }

    // A member is additional when "properties" does not name it and no "patternProperties" key
    // matches it. With "a" in the first and "^x" in the second, the members a, x1 and b leave only
    // b. If the schema has neither keyword, every member is additional.
    bool is_additional(const Json& schema, const std::string& name, Errors& errors) {
        if (const Json* properties = json_member(schema, "properties");
            properties && properties->is_object() && properties->contains(name))
            return false;
        if (const Json* patterns = json_member(schema, "patternProperties");
            patterns && patterns->is_object()) {
            for (const auto& [pattern, sub] : patterns->items()) {
                // A pattern that is too complex already failed the value; it does not add an error
                // here.
                if (search(pattern, name, errors).value_or(true)) return false;
            }
        }
        return true;
    }

    // One keyword of a schema, by the group it belongs to.
    void check(const Json& schema, SchemaKeyword kind, const Json& keyword, const Json& value,
               Errors& errors) {
        // Every enumerator is listed and there is no default, so a compiler that warns about
        // incomplete switches will point here when a keyword is added. The groups that read
        // neighbouring keywords also receive `schema`.
        switch (kind) {
            case SchemaKeyword::Type:
            case SchemaKeyword::Enum:
            case SchemaKeyword::Const:
                return check_value(kind, keyword, value, errors);
            case SchemaKeyword::MultipleOf:
            case SchemaKeyword::Maximum:
            case SchemaKeyword::Minimum:
            case SchemaKeyword::ExclusiveMaximum:
            case SchemaKeyword::ExclusiveMinimum:
                return check_number(schema, kind, keyword, value, errors);
            case SchemaKeyword::MaxLength:
            case SchemaKeyword::MinLength:
            case SchemaKeyword::Pattern:
            case SchemaKeyword::Format:
                return check_string(kind, keyword, value, errors);
            case SchemaKeyword::Items:
            case SchemaKeyword::AdditionalItems:
            case SchemaKeyword::MaxItems:
            case SchemaKeyword::MinItems:
            case SchemaKeyword::UniqueItems:
            case SchemaKeyword::Contains:
                return check_array(schema, kind, keyword, value, errors);
            case SchemaKeyword::MaxProperties:
            case SchemaKeyword::MinProperties:
            case SchemaKeyword::Required:
            case SchemaKeyword::Properties:
            case SchemaKeyword::PatternProperties:
            case SchemaKeyword::AdditionalProperties:
            case SchemaKeyword::Dependencies:
            case SchemaKeyword::PropertyNames:
                return check_object(schema, kind, keyword, value, errors);
            case SchemaKeyword::AllOf:
            case SchemaKeyword::AnyOf:
            case SchemaKeyword::OneOf:
            case SchemaKeyword::Not:
            case SchemaKeyword::If:
                return check_combination(schema, kind, keyword, value, errors);
            // "then" and "else" are read by the "if" beside them and do nothing without one.
            // Definitions matter only as targets of references.
            case SchemaKeyword::Then:
            case SchemaKeyword::Else:
            case SchemaKeyword::Definitions:
            case SchemaKeyword::Other:
                return;
        }
    }

    // The kind and value of anything: type, enum, const.
    void check_value(SchemaKeyword kind, const Json& keyword, const Json& value, Errors& errors) {
        switch (kind) {
            case SchemaKeyword::Type: {
                if (keyword.is_string()) {
                    const auto& type = keyword.get_ref<const std::string&>();
                    if (!has_type(value, type))
                        errors.add([&] {
                            return fmt::format("{} is not of type {}", describe(value),
                                               json_quoted(type));
                        });
                    return;
                }
                // One matching type is enough. With the types "string" and "null", the value 5
                // gives: 5 is not of types "string", "null".
                for (const Json& type : keyword)
                    if (has_type(value, type.get_ref<const std::string&>())) return;
                errors.add([&] {
                    std::string names;
                    for (const Json& type : keyword) {
                        if (!names.empty()) names += ", ";
                        names += json_quoted(type.get_ref<const std::string&>());
                    }
                    return fmt::format("{} is not of types {}", describe(value), names);
                });
                return;
            }
            case SchemaKeyword::Enum:
                // An empty list allows nothing, since the loop finds no match. The message passes
                // the list through describe(), so a long one is cut.
                for (const Json& allowed : keyword)
                    if (json_values_equal(allowed, value)) return;
                errors.add([&] {
                    return fmt::format("{} is not one of {}", describe(value), describe(keyword));
                });
                return;
            case SchemaKeyword::Const:
                // The message names the expected value, not the one received.
                if (!json_values_equal(keyword, value))
                    errors.add([&] { return fmt::format("{} was expected", describe(keyword)); });
                return;
            default:
                return;
        }
    }

    // Numbers: multipleOf and the bounds.
    void check_number(const Json& schema, SchemaKeyword kind, const Json& keyword,
                      const Json& value, Errors& errors) {
        // In draft 4 the exclusive keywords are booleans that modify "maximum" and "minimum"; from
        // draft 6 on they are numbers and bounds of their own. Values that are not numbers pass
        // all of these checks.
        const bool draft4 = schema_.draft == JsonSchemaDraft::Draft4;
        switch (kind) {
            case SchemaKeyword::MultipleOf:
                if (value.is_number() && !is_multiple_of(value, keyword))
                    errors.add([&] {
                        return fmt::format("{} is not a multiple of {}", describe(value),
                                           describe(keyword));
                    });
                return;
            case SchemaKeyword::Maximum: {
                if (!value.is_number()) return;
                // Outside draft 4 the neighbour is not read, so "maximum" is then always
                // inclusive. In draft 4, a maximum of 10 with the flag set refuses 10, because the
                // order is 0; without the flag only larger numbers fail.
                const Json* exclusive = draft4 ? json_member(schema, "exclusiveMaximum") : nullptr;
                const bool strict = exclusive && exclusive->is_boolean() && exclusive->get<bool>();
                const int order = compare_json_numbers(value, keyword);
                if (strict ? order >= 0 : order > 0)
                    errors.add([&] {
                        return fmt::format("{} is greater than {}the maximum of {}",
                                           describe(value), strict ? "or equal to " : "",
                                           describe(keyword));
                    });
                return;
            }
            case SchemaKeyword::Minimum: {
                if (!value.is_number()) return;
                // Mirrors "maximum": with the draft 4 flag set, a value equal to the minimum fails
                // as well.
                const Json* exclusive = draft4 ? json_member(schema, "exclusiveMinimum") : nullptr;
                const bool strict = exclusive && exclusive->is_boolean() && exclusive->get<bool>();
                const int order = compare_json_numbers(value, keyword);
                if (strict ? order <= 0 : order < 0)
                    errors.add([&] {
                        return fmt::format("{} is less than {}the minimum of {}", describe(value),
                                           strict ? "or equal to " : "", describe(keyword));
                    });
                return;
            }
            case SchemaKeyword::ExclusiveMaximum:
                // In draft 4 a flag read by "maximum".
                if (!draft4 && value.is_number() && compare_json_numbers(value, keyword) >= 0)
                    errors.add([&] {
                        return fmt::format("{} is greater than or equal to the maximum of {}",
                                           describe(value), describe(keyword));
                    });
                return;
            case SchemaKeyword::ExclusiveMinimum:
                if (!draft4 && value.is_number() && compare_json_numbers(value, keyword) <= 0)
                    errors.add([&] {
                        return fmt::format("{} is less than or equal to the minimum of {}",
                                           describe(value), describe(keyword));
                    });
                return;
            default:
                return;
        }
    }

    // Strings: length, pattern and format.
    void check_string(SchemaKeyword kind, const Json& keyword, const Json& value, Errors& errors) {
        switch (kind) {
            case SchemaKeyword::MaxLength:
                // The limit is inclusive and is compared with utf8_length(), not with the size in
                // bytes, so "é" counts once although it takes two bytes.
                if (value.is_string() &&
                    utf8_length(value.get_ref<const std::string&>()) > limit_of(keyword))
                    errors.add([&] {
                        return fmt::format("{} is longer than {}", describe(value),
                                           plural(limit_of(keyword), "character", "characters"));
                    });
                return;
            case SchemaKeyword::MinLength:
                if (value.is_string() &&
                    utf8_length(value.get_ref<const std::string&>()) < limit_of(keyword))
                    errors.add([&] {
                        return fmt::format("{} is shorter than {}", describe(value),
                                           plural(limit_of(keyword), "character", "characters"));
                    });
                return;
            case SchemaKeyword::Pattern: {
                if (!value.is_string()) return;
                const auto& pattern = keyword.get_ref<const std::string&>();
                // The comparison with false is deliberate: an empty optional is not equal to
                // false, so a pattern that reached its limits adds no "does not match" error.
                // Writing !search(...) would turn this around, reporting the empty result and
                // ignoring a real mismatch.
                if (search(pattern, value.get_ref<const std::string&>(), errors) == false)
                    errors.add([&] {
                        return fmt::format("{} does not match {}", describe(value),
                                           json_quoted(pattern));
                    });
                return;
            }
            case SchemaKeyword::Format: {
                const auto& format = keyword.get_ref<const std::string&>();
                if (value.is_string() &&
                    !matches_format(format, value.get_ref<const std::string&>()))
                    errors.add([&] {
                        return fmt::format("{} is not a {}", describe(value), json_quoted(format));
                    });
                return;
            }
            default:
                return;
        }
    }

    // Arrays: their items, count, uniqueness and contains.
    void check_array(const Json& schema, SchemaKeyword kind, const Json& keyword, const Json& value,
                     Errors& errors) {
        switch (kind) {
            case SchemaKeyword::Items:
                if (!value.is_array()) return;
                // A list of schemas is matched to the items by position and stops at the shorter
                // of the two; with 2 schemas and 3 items, the third item is left to
                // "additionalItems". A single schema applies to every item.
                if (keyword.is_array()) {
                    for (std::size_t i = 0;
                         i < value.size() && i < keyword.size() && !errors.settled(); ++i)
                        evaluate(keyword[i], value[i], errors);
                } else {
                    for (std::size_t i = 0; i < value.size() && !errors.settled(); ++i)
                        evaluate(keyword, value[i], errors);
                }
                return;
            case SchemaKeyword::AdditionalItems: {
                // Has an effect only when "items" is a list and the array is longer than it. With
                // a single "items" schema every item is already covered.
                const Json* items = json_member(schema, "items");
                if (!value.is_array() || !items || !items->is_array() ||
                    value.size() <= items->size())
                    return;
                // A plain false gives one message for all the extra items rather than one each.
                // With 2 schemas in "items" and the value [1,2,3,4], it says that 3, 4 were
                // unexpected.
                if (keyword.is_boolean() && !keyword.get<bool>()) {
                    errors.add([&] {
                        std::string extra;
                        for (std::size_t i = items->size(); i < value.size(); ++i) {
                            if (!extra.empty()) extra += ", ";
                            extra += describe(value[i]);
                        }
                        return fmt::format("Additional items are not allowed ({} {} unexpected)",
                                           extra,
                                           value.size() - items->size() == 1 ? "was" : "were");
                    });
                    return;
                }
                for (std::size_t i = items->size(); i < value.size() && !errors.settled(); ++i)
                    evaluate(keyword, value[i], errors);
                return;
            }
            case SchemaKeyword::MaxItems:
                if (value.is_array() && value.size() > limit_of(keyword))
                    errors.add([&] {
                        return fmt::format("{} has more than {}", describe(value),
                                           plural(limit_of(keyword), "item", "items"));
                    });
                return;
            case SchemaKeyword::MinItems:
                if (value.is_array() && value.size() < limit_of(keyword))
                    errors.add([&] {
                        return fmt::format("{} has fewer than {}", describe(value),
                                           plural(limit_of(keyword), "item", "items"));
                    });
                return;
            case SchemaKeyword::UniqueItems: {
                if (!value.is_array() || !keyword.get<bool>()) return;
                // Items are compared through their canonical text, so one pass with a set replaces
                // comparing every pair. This relies on equal values yielding the same text. The
                // first repeat settles it, with one message for the whole array.
                std::unordered_set<std::string> seen;
                for (const Json& item : value) {
                    if (!seen.insert(canonical_json_text(item)).second) {
                        errors.add([&] {
                            return fmt::format("{} has non-unique elements", describe(value));
                        });
                        return;
                    }
                }
                return;
            }
            case SchemaKeyword::Contains:
                if (!value.is_array()) return;
                // One passing item is enough, and the errors of the others are dropped. An empty
                // array fails, as no item can pass.
                for (const Json& item : value)
                    if (passes(keyword, item)) return;
                errors.add([&] {
                    return fmt::format("None of {} are valid under the given schema",
                                       describe(value));
                });
                return;
            default:
                return;
        }
    }

    // Objects: their members, count, names and dependencies.
    void check_object(const Json& schema, SchemaKeyword kind, const Json& keyword,
                      const Json& value, Errors& errors) {
        switch (kind) {
            case SchemaKeyword::MaxProperties:
                if (value.is_object() && value.size() > limit_of(keyword))
                    errors.add([&] {
                        return fmt::format("{} has more than {}", describe(value),
                                           plural(limit_of(keyword), "property", "properties"));
                    });
                return;
            case SchemaKeyword::MinProperties:
                if (value.is_object() && value.size() < limit_of(keyword))
                    errors.add([&] {
                        return fmt::format("{} has fewer than {}", describe(value),
                                           plural(limit_of(keyword), "property", "properties"));
                    });
                return;
            case SchemaKeyword::Required:
                if (!value.is_object()) return;
                // Each missing name gets its own message. Nothing is nested here, so the loop does
                // not stop early in a yes-or-no check; it merely builds no text.
                for (const Json& name : keyword) {
                    const auto& text = name.get_ref<const std::string&>();
                    if (!value.contains(text))
                        errors.add([&] {
                            return fmt::format("{} is a required property", json_quoted(text));
                        });
                }
                return;
            case SchemaKeyword::Properties:
                if (!value.is_object()) return;
                // Follows the order of the schema, not of the value. A member that is absent is no
                // error here; that is for "required" to say.
                for (const auto& [name, sub] : keyword.items()) {
                    if (errors.settled()) return;
                    if (const Json* member = json_member(value, name))
                        evaluate(sub, *member, errors);
                }
                return;
            case SchemaKeyword::PatternProperties:
                if (!value.is_object()) return;
                // A member is checked against the subschema of every pattern that matches its
                // name, not just the first.
                for (const auto& [name, member] : value.items()) {
                    for (const auto& [pattern, sub] : keyword.items()) {
                        if (errors.settled()) return;
                        // When a pattern reaches its limits its subschema is skipped, since
                        // search() has already failed the value.
                        if (search(pattern, name, errors).value_or(false))
                            evaluate(sub, member, errors);
                    }
                }
                return;
            case SchemaKeyword::AdditionalProperties: {
                if (!value.is_object()) return;
                // Points to the keys inside `value`, which is not modified here, so the pointers
                // stay good after the loop that collects them.
                std::vector<const std::string*> extra;
                for (const auto& [name, member] : value.items())
                    if (is_additional(schema, name, errors)) extra.push_back(&name);
                if (extra.empty()) return;
                // All extra names are collected first so that false yields a single message, for
                // instance: Additional properties are not allowed ("b" was unexpected).
                if (keyword.is_boolean() && !keyword.get<bool>()) {
                    errors.add([&] {
                        std::string names;
                        for (const std::string* name : extra) {
                            if (!names.empty()) names += ", ";
                            names += json_quoted(*name);
                        }
                        return fmt::format(
                            "Additional properties are not allowed ({} {} unexpected)", names,
                            extra.size() == 1 ? "was" : "were");
                    });
                    return;
                }
                for (const std::string* name : extra) {
                    if (errors.settled()) return;
                    // The names came from `value` itself, so the lookup finds each of them and the
                    // result is used without a null test.
                    evaluate(keyword, *json_member(value, *name), errors);
                }
                return;
            }
            case SchemaKeyword::Dependencies:
                if (!value.is_object()) return;
                for (const auto& [property, dependency] : keyword.items()) {
                    if (errors.settled()) return;
                    // A dependency applies only when its property is present.
                    if (!value.contains(property)) continue;
                    // Anything but a list is a schema, and it is applied to the whole object, not
                    // to the property that triggered it. A list names further members that must be
                    // present: if "card" lists "address", an object with only "card" gets one
                    // message about "address".
                    if (!dependency.is_array()) {
                        evaluate(dependency, value, errors);
                        continue;
                    }
                    for (const Json& name : dependency) {
                        const auto& text = name.get_ref<const std::string&>();
                        if (!value.contains(text))
                            errors.add([&] {
                                return fmt::format("{} is a dependency of {}", json_quoted(text),
                                                   json_quoted(property));
                            });
                    }
                }
                return;
            case SchemaKeyword::PropertyNames:
                if (!value.is_object()) return;
                for (const auto& [name, member] : value.items()) {
                    if (errors.settled()) return;
                    // The name is wrapped in a JSON string so that any schema can check it. A
                    // temporary is fine as the value, because only schemas are looked up by
                    // address.
                    evaluate(keyword, Json(name), errors);
                }
                return;
            default:
                return;
        }
    }

    // Subschemas applied to the value itself: allOf, anyOf, oneOf, not, if.
    void check_combination(const Json& schema, SchemaKeyword kind, const Json& keyword,
                           const Json& value, Errors& errors) {
        switch (kind) {
            case SchemaKeyword::AllOf:
                // Branches report into the caller's Errors, so a full check shows the messages of
                // each failing branch, unlike "anyOf" and "oneOf", which give one summary.
                for (const Json& sub : keyword) {
                    if (errors.settled()) return;
                    evaluate(sub, value, errors);
                }
                return;
            case SchemaKeyword::AnyOf:
                for (const Json& sub : keyword)
                    if (passes(sub, value)) return;
                errors.add([&] {
                    return fmt::format("{} is not valid under any of the given schemas",
                                       describe(value));
                });
                return;
            case SchemaKeyword::OneOf: {
                // Counting stops at the second passing branch, as more cannot change the answer:
                // if the first two of three schemas pass, the third is not tried. None passing and
                // several passing get different messages.
                int passing = 0;
                for (const Json& sub : keyword)
                    if (passes(sub, value) && ++passing > 1) break;
                if (passing == 0)
                    errors.add([&] {
                        return fmt::format("{} is not valid under any of the given schemas",
                                           describe(value));
                    });
                else if (passing > 1)
                    errors.add([&] {
                        return fmt::format("{} is valid under more than one of the given schemas",
                                           describe(value));
                    });
                return;
            }
            case SchemaKeyword::Not:
                if (passes(keyword, value))
                    errors.add([&] {
                        return fmt::format("{} should not be valid under {}", describe(value),
                                           describe(keyword));
                    });
                return;
            case SchemaKeyword::If: {
                // The condition only selects a branch; its own failure is not an error. If the
                // chosen branch is missing, nothing more is checked, so a value that fails "if"
                // passes here when there is no "else".
                const Json* branch = json_member(schema, passes(keyword, value) ? "then" : "else");
                if (branch) evaluate(*branch, value, errors);
                return;
            }
            default:
                return;
        }
    }

    const CompiledJsonSchema& schema_;
    // Calls of evaluate() now open, including those made through passes(), so switching to a
    // yes-or-no check does not restart the count.
    int depth_ = 0;
};

}  // namespace

std::vector<std::string> evaluate_json_schema(const CompiledJsonSchema& schema, const Json& value) {
    // A new evaluator for each call, so the depth and the list of patterns start empty.
    Evaluator evaluator(schema);
    Errors errors(true);
    evaluator.evaluate(schema.root, value, errors);
    std::vector<std::string> messages = errors.take_messages();
    // These failures left no text in `errors`, so their messages must be added here; otherwise a
    // value refused only for a pattern's limits would return an empty list and look valid. They
    // come after all other messages.
    for (const std::string& pattern : evaluator.too_complex)
        messages.push_back("pattern too complex: " + pattern);
    return messages;
}

}  // namespace moxel
