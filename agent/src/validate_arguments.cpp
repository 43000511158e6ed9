/*
 * Rewrites string values into the JSON types a schema asks for, then checks values against that
 * schema. coerce walks schema and value together: objects and arrays recurse into their members,
 * strings go to the number, boolean or null rules, and a choice of schemas goes through
 * alternatives. That last step calls validate_arguments on each attempt, so coercion depends on
 * validation, while validation never coerces. A string that cannot be converted stays as it was,
 * which leaves it to validation to report the mismatch.
 */
#include "agent/src/validate_arguments.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json-schema/src/json_schema.h"
#include "platform/src/unicode_space.h"

namespace moxel {

namespace {

// Schemas nested deeper than this are not followed: the value below is copied as it is.
constexpr int kMaxCoercionDepth = 256;

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Tries the signed 64-bit range first and the unsigned one after it, so 18446744073709551615 is
// still read exactly. Anything larger, or with a character other than a digit after the sign,
// gives nothing.
std::optional<Json> parse_integer(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (!all_digits(digits)) return std::nullopt;
    // from_chars takes no '+', so the sign is put back by hand.
    if (negative) {
        // Parses from `text`, minus sign included, so that the lowest 64-bit value fits; its
        // digits alone would overflow.
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return Json(value);
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) return Json(value);
    std::uint64_t unsigned_value = 0;
    auto [unsigned_end, unsigned_error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), unsigned_value);
    if (unsigned_error == std::errc() && unsigned_end == digits.data() + digits.size())
        return Json(unsigned_value);
    return std::nullopt;
}

// A decimal floating-point number: optional sign, digits with an optional fraction (".5" and
// "5." included), optional exponent. Too small a number reads as zero; too large is refused.
std::optional<double> parse_decimal(std::string_view text) {
    std::size_t pos = 0;
    // The sign is kept aside because from_chars is given only the part after it.
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t number_start = pos;
    const auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        return pos - start;
    };
    const std::size_t integer_start = pos;
    const std::size_t integer_digits = digits();
    std::size_t fraction_start = pos, fraction_digits = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        fraction_start = pos;
        fraction_digits = digits();
    }
    // Refuses a lone "." or a bare sign, while "5." and ".5" have a digit on one side and pass.
    if (integer_digits + fraction_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        const bool negative_exponent = pos < text.size() && text[pos] == '-';
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        const std::size_t exponent_start = pos;
        if (digits() == 0) return std::nullopt;
        // Stops adding digits once the exponent reaches a million, so a very long exponent cannot
        // overflow. `pos` is already past all its digits.
        for (std::size_t i = exponent_start; i < pos && exponent < 1'000'000; ++i)
            exponent = exponent * 10 + (text[i] - '0');
        if (negative_exponent) exponent = -exponent;
    }
    // Trailing characters make the whole text no number: "12px" is refused, not read as 12.
    if (pos != text.size()) return std::nullopt;
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data() + number_start, text.data() + text.size(), value);
    // from_chars reports too large and too small with the same error.
    if (error == std::errc::result_out_of_range) {
        // Out of range: below the smallest double when the first significant digit sits after
        // the decimal point, above the largest otherwise.
        long long magnitude = exponent;
        // "1e400" has one integer digit, so its magnitude is 400 + 1 = 401 and it is refused.
        // "0.001e-400" has no significant integer digit and two zeros after the point, so it gets
        // -400 - 2 = -402 and reads as zero.
        std::size_t i = integer_start;
        while (i < integer_start + integer_digits && text[i] == '0') ++i;
        if (i < integer_start + integer_digits) {
            magnitude += static_cast<long long>(integer_start + integer_digits - i);
        } else {
            std::size_t j = fraction_start;
            while (j < fraction_start + fraction_digits && text[j] == '0') ++j;
            magnitude -= static_cast<long long>(j - fraction_start);
        }
        if (magnitude > 0) return std::nullopt;
        value = 0;
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// Precondition: `value` holds a string, as coerce checks before calling. Text that is no number
// comes back unchanged, surrounding spaces included.
Json coerce_number(std::string_view type, const Json& value) {
    const std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
    if (type == "integer" && !text.empty()) {
        if (auto integer = parse_integer(text)) return *integer;
    }
    // Also reached by integer texts that parse_integer refused, so "5.0" becomes the double 5.0.
    if (auto number = parse_decimal(text)) return Json(*number);
    return value;
}

Json coerce(const Json& schema, const Json& value, int depth);

Json coerce_object(const Json& schema, const Json& value, int depth) {
    if (!value.is_object()) return value;
    const Json* properties = json_member(schema, "properties");
    Json result = Json::object();
    for (const auto& [name, member] : value.items()) {
        const Json* property =
            properties && properties->is_object() ? json_member(*properties, name) : nullptr;
        // Members the schema does not describe are copied, so validation still sees them.
        result[name] = property ? coerce(*property, member, depth + 1) : member;
    }
    return result;
}

Json coerce_array(const Json& schema, const Json& value, int depth) {
    const Json* items = json_member(schema, "items");
    if (!value.is_array() || !items) return value;
    Json result = Json::array();
    for (const Json& element : value) result.push_back(coerce(*items, element, depth + 1));
    return result;
}

// Returns the first coerced value that its own schema accepts, so the order of the list matters.
// With types string then integer, "42" stays a string; with integer first it becomes 42.
Json alternatives(std::span<const Json> schemas, const Json& value, int depth) {
    if (schemas.empty()) return value;
    std::optional<Json> first;
    for (const Json& schema : schemas) {
        Json coerced = coerce(schema, value, depth + 1);
        if (!validate_arguments(schema, coerced)) return coerced;
        if (!first) first = std::move(coerced);
    }
    // No schema accepted the value: the first attempt is returned for the caller to validate. The
    // list is not empty here, so `first` is set.
    return std::move(*first);
}

Json coerce(const Json& schema, const Json& value, int depth) {
    if (depth > kMaxCoercionDepth || !schema.is_object()) return value;
    // A choice list takes precedence: the "type", "properties" and "items" beside it are not used
    // for coercion.
    for (const char* key : {"anyOf", "oneOf"}) {
        if (const Json* list = json_member(schema, key); list && list->is_array())
            return alternatives(list->get_ref<const Json::array_t&>(), value, depth);
    }
    if (const Json* type = json_member(schema, "type")) {
        if (type->is_string()) {
            const auto& name = type->get_ref<const std::string&>();
            if (name == "object") return coerce_object(schema, value, depth);
            if (name == "array") return coerce_array(schema, value, depth);
            // Only strings are converted; a number sent where a boolean is wanted stays a number.
            if (!value.is_string()) return value;
            if (name == "number" || name == "integer") return coerce_number(name, value);
            const std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
            if (name == "boolean") {
                if (text == "true") return Json(true);
                if (text == "false") return Json(false);
            }
            if (name == "null" && text == "null") return Json(nullptr);
            return value;
        }
        // Each alternative has a single string as its type, so the recursion does not come back to
        // this branch with the same list.
        if (type->is_array()) return alternatives(coerce_type_list(schema, *type), value, depth);
    }
    // A schema may leave out "type" and still describe members or elements.
    if (schema.contains("properties")) return coerce_object(schema, value, depth);
    if (schema.contains("items")) return coerce_array(schema, value, depth);
    return value;
}

}  // namespace

Json coerce_arguments(const Json& schema, const Json& value) { return coerce(schema, value, 0); }

std::vector<Json> coerce_type_list(const Json& schema, const Json& names) {
    std::vector<Json> schemas;
    for (const Json& name : names) {
        // Entries that are not strings are skipped. If none is left, alternatives returns the
        // value unchanged.
        if (!name.is_string()) continue;
        Json alternative = schema;
        alternative["type"] = name;
        schemas.push_back(std::move(alternative));
    }
    return schemas;
}

std::optional<std::string> validate_arguments(const Json& schema, const Json& value) {
    auto compiled = JsonSchema::compile(schema);
    // A schema that does not compile counts as accepting everything, so a tool with such a schema
    // can still be called.
    if (!compiled) return std::nullopt;
    const std::vector<std::string> errors = compiled->validate(value);
    if (errors.empty()) return std::nullopt;
    std::string message;
    for (const std::string& error : errors) {
        if (!message.empty()) message += "; ";
        message += error;
    }
    return message;
}

}  // namespace moxel
