/*
 * Trims by measuring the white-space character at one end and cutting that many bytes until the
 * measure is 0. Views are narrowed and nothing is copied, so a result points into the caller's
 * text and must not outlive it.
 */
#include "platform/src/unicode_space.h"

#include <cstddef>

#include "platform/src/utf8.h"

namespace moxel {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

std::size_t leading_space_length(std::string_view text) {
    const auto character = decode_utf8_at(text, 0);
    return character && is_unicode_space(character->code_point) ? character->length : 0;
}

std::size_t trailing_space_length(std::string_view text) {
    // Three bytes are enough: the longest white-space characters, such as U+3000 (E3 80 80), take
    // three.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        // A continuation byte: look further back.
        if (is_utf8_continuation(text[text.size() - length])) continue;
        // The character must reach exactly to the end: for the bytes 20 80 the space has length 1,
        // not 2, so nothing is trimmed.
        return leading_space_length(text.substr(text.size() - length)) == length ? length : 0;
    }
    return 0;
}

}  // namespace

std::size_t unicode_space_length_at(std::string_view text) { return leading_space_length(text); }

std::string_view trim_unicode_space(std::string_view text) {
    while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
    return trim_trailing_unicode_space(text);
}

bool is_unicode_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

std::string_view trim_trailing_unicode_space(std::string_view text) {
    while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

}  // namespace moxel
