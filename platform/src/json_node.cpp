/*
 * Builds JsonNode trees from JSON text by recursive descent, converts them to and from Json, and
 * words values for error texts. read_json_node chooses a node's kind from the next character and
 * calls itself from the scanner's object and array callbacks, so one scanner carries the position
 * through the whole tree and children are stored in text order. A failure passes up unchanged and
 * the half-built nodes are dropped. parse_json_node adds the check that the text ends after the
 * value.
 */
#include "platform/src/json_node.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "platform/src/json_scanner.h"

namespace moxel {

// On success the cursor stands just behind the value; what follows it is the caller's to check.
Result<JsonNode> read_json_node(JsonScanner& scanner) {
    JsonNode node;
    switch (scanner.peek()) {
        case '"': {
            node.kind = JsonNode::Kind::String;
            if (auto read = scanner.read_string(node.string); !read) return fail(read.error());
            return node;
        }
        case '{': {
            node.kind = JsonNode::Kind::Object;
            // Most objects of the records read this way have a few to ten keys: one allocation
            // instead of growing through 1, 2, 4 and 8.
            node.members.reserve(8);
            auto read = scanner.read_object([&](std::string_view key) -> Status {
                auto value = read_json_node(scanner);
                if (!value) return fail(value.error());
                // The key is a view, into the text or into the buffer scan_key decodes to, so the
                // node takes a copy. No search for an equal key is made: {"a":1,"a":2} gives two
                // members.
                node.members.push_back({std::string(key), std::move(*value)});
                return {};
            });
            if (!read) return fail(read.error());
            return node;
        }
        case '[': {
            node.kind = JsonNode::Kind::Array;
            auto read = scanner.read_array([&]() -> Status {
                auto value = read_json_node(scanner);
                if (!value) return fail(value.error());
                node.items.push_back(std::move(*value));
                return {};
            });
            if (!read) return fail(read.error());
            return node;
        }
        case 't':
        case 'f': {
            const bool value = scanner.peek() == 't';
            if (auto read = scanner.read_literal(value ? "true" : "false"); !read)
                return fail(read.error());
            node.kind = JsonNode::Kind::Bool;
            node.boolean = value;
            return node;
        }
        case 'n': {
            if (auto read = scanner.read_literal("null"); !read) return fail(read.error());
            return node;
        }
        default:
            break;
    }
    // Tested here because read_number words a wrong start differently ("invalid type: expected a
    // number"); a stray `x` gives "expected value".
    const char c = scanner.peek();
    if (c != '-' && !(c >= '0' && c <= '9'))
        return fail(
            scanner.error(scanner.at_end() ? "EOF while parsing a value" : "expected value"));
    auto number = scanner.read_number();
    if (!number) return fail(number.error());
    // The scanner has decided the kind from the text: 5 is Unsigned, -5 Negative, 5.0 and 5e0
    // Float. Float also takes -0 and integers that do not fit 64 bits.
    switch (number->kind) {
        case JsonNumber::Kind::Unsigned:
            node.kind = JsonNode::Kind::Unsigned;
            node.unsigned_value = number->unsigned_value;
            break;
        case JsonNumber::Kind::Negative:
            node.kind = JsonNode::Kind::Negative;
            node.negative_value = number->negative_value;
            break;
        case JsonNumber::Kind::Float:
            node.kind = JsonNode::Kind::Float;
            node.float_value = number->float_value;
            break;
    }
    return node;
}

Result<JsonNode> parse_json_node(std::string_view text) {
    JsonScanner scanner(text);
    auto node = read_json_node(scanner);
    if (!node) return node;
    // Without this check `1 2` would parse as 1.
    if (auto end = scanner.finish(); !end) return fail(end.error());
    return node;
}

Json to_json(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Null:
            return Json(nullptr);
        case JsonNode::Kind::Bool:
            return Json(node.boolean);
        case JsonNode::Kind::Unsigned:
            return Json(node.unsigned_value);
        case JsonNode::Kind::Negative:
            return Json(node.negative_value);
        case JsonNode::Kind::Float:
            return Json(node.float_value);
        case JsonNode::Kind::String:
            return Json(node.string);
        case JsonNode::Kind::Array: {
            Json array = Json::array();
            for (const auto& item : node.items) array.push_back(to_json(item));
            return array;
        }
        case JsonNode::Kind::Object: {
            Json object = Json::object();
            // Assignment overwrites, so {"a":1,"a":2} leaves a single `a` with the value 2.
            for (const auto& member : node.members) object[member.key] = to_json(member.value);
            return object;
        }
    }
    return Json(nullptr);
}

JsonNode json_node_from(const Json& value) {
    JsonNode node;
    switch (value.type()) {
        // Discarded and binary values have no counterpart in Kind and become Null nodes.
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary:
            break;
        case Json::value_t::boolean:
            node.kind = JsonNode::Kind::Bool;
            node.boolean = value.get<bool>();
            break;
        case Json::value_t::number_unsigned:
            node.kind = JsonNode::Kind::Unsigned;
            node.unsigned_value = value.get<std::uint64_t>();
            break;
        case Json::value_t::number_integer: {
            const auto integer = value.get<std::int64_t>();
            // Json can hold a non-negative number as a signed integer, for example one built from
            // an int. It becomes Unsigned, the kind that parsing `5` gives, so a Negative node is
            // below zero from either source.
            if (integer >= 0) {
                node.kind = JsonNode::Kind::Unsigned;
                node.unsigned_value = static_cast<std::uint64_t>(integer);
            } else {
                node.kind = JsonNode::Kind::Negative;
                node.negative_value = integer;
            }
            break;
        }
        case Json::value_t::number_float:
            node.kind = JsonNode::Kind::Float;
            node.float_value = value.get<double>();
            break;
        case Json::value_t::string:
            node.kind = JsonNode::Kind::String;
            node.string = value.get_ref<const std::string&>();
            break;
        case Json::value_t::array:
            node.kind = JsonNode::Kind::Array;
            node.items.reserve(value.size());
            for (const auto& item : value) node.items.push_back(json_node_from(item));
            break;
        case Json::value_t::object:
            node.kind = JsonNode::Kind::Object;
            node.members.reserve(value.size());
            for (const auto& [key, item] : value.items())
                node.members.push_back({key, json_node_from(item)});
            break;
    }
    return node;
}

// Takes the shortest digits and the exponent from to_chars, then places the decimal point by hand.
// For 12.5 to_chars writes `1.25e+01`: the digits are `125` and the exponent is 1, so two digits
// stand before the point.
std::string float_display_text(double value) {
    // to_chars writes no exponent for NaN and infinity, and the split below depends on finding an
    // `e`.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the conversion cannot run out of room and its error code is ignored.
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over: `e+21` is read from
    // the `2`, `e-04` from the `-`.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // All digits lie behind the point: 0.0001 is `1e-04`, so point is -3 and three zeros go
    // between `0.` and `1`.
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= length) {
        // A whole number: 1e21 has the one digit `1` and point 22, so 21 zeros fill the places up
        // to the point.
        out.append(digits);
        out.append(static_cast<std::size_t>(point - length), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

namespace {

// A text in double quotes with the escapes of a debug print.
std::string quoted_for_error(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\0':
                out.append("\\0");
                break;
            default:
                // The cast matters where char is signed: a byte of a UTF-8 sequence would be
                // negative, count as below 0x20 and be escaped instead of copied.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c)));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string describe_json_value(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Null:
            return "null";
        case JsonNode::Kind::Bool:
            return node.boolean ? "boolean `true`" : "boolean `false`";
        case JsonNode::Kind::Unsigned:
            return fmt::format("integer `{}`", node.unsigned_value);
        case JsonNode::Kind::Negative:
            return fmt::format("integer `{}`", node.negative_value);
        case JsonNode::Kind::Float:
            // The fraction stays visible, so 5.0 reads "floating point `5.0`" and cannot be taken
            // for the integer 5.
            return fmt::format("floating point `{}`", float_display_text(node.float_value));
        case JsonNode::Kind::String:
            return "string " + quoted_for_error(node.string);
        case JsonNode::Kind::Array:
            return "sequence";
        case JsonNode::Kind::Object:
            return "map";
    }
    return "null";
}

}  // namespace moxel
