/*
 * Reads tool arguments out of JSON that may be malformed or loosely typed, and builds the schema
 * that describes them. The readers look a member up by name and report an unusable value just like
 * a missing one, so callers cannot tell the two apart. Counts arrive as integers, doubles or text,
 * and the latter two meet in one check for integral values.
 */
#include "tools/src/read_only_tool_args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

// Coercion turns "30" into 30.0 for a "number" schema, so integral doubles count.
std::optional<std::uint64_t> integral_count(double number) {
    // 2^64 is the first double that no longer fits.
    if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0 ||
        std::floor(number) != number) {
        return std::nullopt;
    }
    // Converting a double outside the target range is undefined behaviour, so the tests above must
    // stay ahead of this cast.
    return static_cast<std::uint64_t>(number);
}

// A text that coercion left alone: digits (with an optional "+"), or a decimal number whose value
// is integral, such as "30.0".
std::optional<std::uint64_t> count_from_text(std::string_view text) {
    // std::from_chars takes no leading plus, so one is removed by hand; a second sign, as in
    // "++5", is refused below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    std::uint64_t whole = 0;
    // The integer parse goes first because it is exact: 9007199254740993 would lose its last digit
    // as a double. "30.0" stops at the point and "18446744073709551616" overflows; both fall
    // through to the double parse, where the first gives 30 and the second is refused as 2^64.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (error == std::errc() && end == text.data() + text.size()) return whole;
    double number = 0;
    auto [float_end, float_error] =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    // The whole text must be used up, so "30abc" counts as absent.
    if (float_error != std::errc() || float_end != text.data() + text.size()) return std::nullopt;
    return integral_count(number);
}

}  // namespace

std::optional<std::string> text_argument(const Json& arguments, std::string_view name) {
    const Json* value = arguments.is_object() ? json_member(arguments, name) : nullptr;
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::uint64_t> count_argument(const Json& arguments, std::string_view name) {
    const Json* value = arguments.is_object() ? json_member(arguments, name) : nullptr;
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const std::int64_t number = value->get<std::int64_t>();
        // Without this test the cast would turn -1 into the largest 64-bit number.
        if (number < 0) return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    if (value->is_number_float()) return integral_count(value->get<double>());
    if (value->is_string())
        return count_from_text(trim_unicode_space(value->get_ref<const std::string&>()));
    return std::nullopt;
}

bool flag_argument(const Json& arguments, std::string_view name) {
    const Json* value = arguments.is_object() ? json_member(arguments, name) : nullptr;
    // The text "true" and the number 1 give false, the same as a missing flag.
    return value && value->is_boolean() && value->get<bool>();
}

Json read_only_tool_schema(std::initializer_list<ArgumentSpec> arguments,
                           std::initializer_list<const char*> required) {
    Json properties = Json::object();
    for (const ArgumentSpec& argument : arguments) {
        Json property = Json::object();
        property["type"] = argument.type;
        property["description"] = argument.description;
        properties[argument.name] = std::move(property);
    }
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (required.size() > 0) {
        Json names = Json::array();
        for (const char* name : required) names.push_back(name);
        schema["required"] = std::move(names);
    }
    schema["additionalProperties"] = false;
    return schema;
}

std::uint64_t doubled_limit(std::uint64_t limit) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // Comparing with half the maximum avoids an overflow in the test itself: 2^63 - 1 still
    // doubles to 2^64 - 2, while 2^63 gives the maximum.
    return limit > largest / 2 ? largest : limit * 2;
}

}  // namespace moxel
