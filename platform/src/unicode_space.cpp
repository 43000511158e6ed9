#include "platform/src/unicode_space.h"

#include <cstddef>

namespace moxel {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Every white-space character is at most three bytes long; decode just those forms.
std::size_t leading_space_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) return 0;
    if (byte(0) < 0x80) return is_unicode_space(byte(0)) ? 1 : 0;
    if (text.size() >= 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
        const char32_t c = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        return c >= 0x80 && is_unicode_space(c) ? 2 : 0;
    }
    if (text.size() >= 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
        (byte(2) & 0xC0) == 0x80) {
        const char32_t c = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        return c >= 0x800 && is_unicode_space(c) ? 3 : 0;
    }
    return 0;
}

std::size_t trailing_space_length(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const auto first = static_cast<unsigned char>(text[text.size() - length]);
        if ((first & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return leading_space_length(text.substr(text.size() - length)) == length ? length : 0;
    }
    return 0;
}

}  // namespace

std::size_t unicode_space_length_at(std::string_view text) { return leading_space_length(text); }

std::string_view trim_unicode_space(std::string_view text) {
    while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
    while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

}  // namespace moxel
