/*
 * Turns UTF-8 into code points and back, and strips control characters. The walks advance by the
 * length that decode_code_point reports, which is 1 for an undecodable byte, so they always reach
 * the end.
 */
#include "tui/src/code_point.h"

#include "platform/src/utf8.h"

namespace moxel {

std::optional<char32_t> decode_code_point(std::string_view text, std::size_t at,
                                          std::size_t& length) {
    const auto character = decode_utf8_at(text, at);
    length = character ? character->length : 1;
    if (!character) return std::nullopt;
    return character->code_point;
}

std::u32string decode_code_points_lossy(std::string_view text) {
    const std::string valid = decode_utf8_lossy(text);
    std::u32string points;
    // A code point takes at least one byte, so the byte count is enough room for all of them.
    points.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        std::size_t length = 1;
        points.push_back(decode_code_point(valid, at, length).value_or(U'\uFFFD'));
        at += length;
    }
    return points;
}

std::string encode_code_points(std::u32string_view points) {
    std::string text;
    text.reserve(points.size());
    for (const char32_t c : points) append_utf8(text, c);
    return text;
}

std::string without_control_characters(std::string_view text) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const auto code_point = decode_code_point(text, at, length);
        // Undecodable bytes are dropped here, not replaced by U+FFFD as in
        // decode_code_points_lossy.
        if (code_point && !is_control_character(*code_point)) kept.append(text.substr(at, length));
        at += length;
    }
    return kept;
}

}  // namespace moxel
