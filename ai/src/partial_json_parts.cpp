/*
 * Number reading, strict parsing and text measures used in mending tool-call arguments. A number
 * token goes to the strict parser first; only if that refuses it is it checked against the JSON
 * grammar and, when it overflows, clamped to a finite double. Malformed text gives an empty
 * optional, not an exception.
 */
#include "ai/src/partial_json_parts.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace {

// Whether the whole text is one number by the JSON grammar.
bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < n && is_digit(text[i])) ++i;
        return i > from;
    };
    if (i < n && text[i] == '-') ++i;
    // A leading zero stands alone: in "012" the scan stops after the 0, and the final length check
    // refuses the text.
    if (i < n && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

}  // namespace

std::optional<Json> parse_strictly(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error comes back as a discarded value. A parsed `null` is not
    // discarded and is returned as a value.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<double> overflowing_number(std::string_view number) {
    if (!is_json_number(number)) return std::nullopt;
    // Overflow makes strtod return a signed infinity, so "-1e400" becomes the most negative finite
    // double. A tiny number such as "1e-400" is not infinite and gives nothing.
    const double value = std::strtod(std::string(number).c_str(), nullptr);
    if (!std::isinf(value)) return std::nullopt;
    return std::copysign(std::numeric_limits<double>::max(), value);
}

std::optional<Json> parse_number(std::string_view number) {
    if (auto value = parse_strictly(number)) return value;
    if (auto clamped = overflowing_number(number)) return Json(*clamped);
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Valid only for characters that is_hex accepts: 'F' becomes 'f', and 102 - 97 + 10 is 15.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::size_t trailing_white_space_bytes(std::string_view text) {
    return text.size() - trim_trailing_unicode_space(text).size();
}

std::size_t chars_between(std::string_view text, std::size_t from, std::size_t to) {
    // Needs `from` <= `to`, since the subtraction is unsigned. A span below 32768 bytes is counted
    // in full, so 20000 ASCII bytes give 20000, more than the limit.
    if (to - from >= 4 * kMaxAttempts) return kMaxAttempts;  // at most four bytes a character
    return utf8_length(text.substr(from, to - from));
}

}  // namespace moxel
