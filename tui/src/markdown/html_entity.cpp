/*
 * Turns one character reference, with its ampersand and semicolon, into UTF-8 text. A body that
 * starts with '#' is read as a decimal or hexadecimal number, and any other body is looked up in a
 * short table by linear search. Input that is not shaped like a reference, or that cannot be
 * resolved, comes back unchanged, so the reader still sees what was written.
 */
#include "tui/src/markdown/html_entity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

// The references that appear in practice; the full HTML list has over two thousand names.
constexpr std::array<std::pair<std::string_view, char32_t>, 34> named_entities = {{
    {"amp", U'&'},        {"lt", U'<'},          {"gt", U'>'},          {"quot", U'"'},
    {"apos", U'\''},      {"nbsp", U'\u00A0'},   {"copy", U'\u00A9'},   {"reg", U'\u00AE'},
    {"trade", U'\u2122'}, {"hellip", U'\u2026'}, {"mdash", U'\u2014'},  {"ndash", U'\u2013'},
    {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'},  {"ldquo", U'\u201C'},  {"rdquo", U'\u201D'},
    {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'},  {"middot", U'\u00B7'}, {"bull", U'\u2022'},
    {"times", U'\u00D7'}, {"divide", U'\u00F7'}, {"plusmn", U'\u00B1'}, {"deg", U'\u00B0'},
    {"euro", U'\u20AC'},  {"pound", U'\u00A3'},  {"yen", U'\u00A5'},    {"sect", U'\u00A7'},
    {"para", U'\u00B6'},  {"larr", U'\u2190'},   {"rarr", U'\u2192'},   {"uarr", U'\u2191'},
    {"darr", U'\u2193'},  {"harr", U'\u2194'},
}};

constexpr char32_t replacement_character = U'\uFFFD';

}  // namespace

std::string decode_html_entity(std::string_view entity) {
    // Three characters is the shortest form with a body, so body.front() below never meets an
    // empty view.
    if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';') {
        return std::string(entity);
    }
    const std::string_view body = entity.substr(1, entity.size() - 2);
    std::string out;
    if (body.front() == '#') {
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        const std::string_view digits = body.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        // from_chars stops at the first character that is no digit, so "&#12a;" is returned as
        // written. A number too large for 32 bits still consumes all its digits, passes this check
        // and is turned down through error below.
        if (digits.empty() || end != digits.data() + digits.size()) return std::string(entity);
        // "&#x41;" gives 65 and becomes "A", while "&#xD800;" is a surrogate, which UTF-8 cannot
        // encode, and becomes U+FFFD.
        const bool valid = error == std::errc{} && value != 0 && value <= 0x10FFFF &&
                           (value < 0xD800 || value > 0xDFFF);
        append_utf8(out, valid ? static_cast<char32_t>(value) : replacement_character);
        return out;
    }
    // The comparison is exact, so case counts: "&AMP;" is not found and stays as it is.
    const auto found = std::find_if(named_entities.begin(), named_entities.end(),
                                    [&](const auto& named) { return named.first == body; });
    if (found == named_entities.end()) return std::string(entity);
    append_utf8(out, found->second);
    return out;
}

}  // namespace moxel
