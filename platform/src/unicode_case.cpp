/*
 * Lower-cases UTF-8 along one of two paths: text of ASCII bytes alone is changed in a copy,
 * anything else is decoded to code points, mapped one by one and encoded again. The code points
 * are held in a vector because capital sigma is mapped by its neighbours on both sides. The result
 * can differ in byte length from the input, so byte offsets into one do not fit the other.
 */
#include "platform/src/unicode_case.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

// The lossy decoding comes first so that utf8proc_iterate meets well-formed bytes. The byte count
// is an upper bound for the reservation, as a code point takes at least one byte.
std::vector<char32_t> decode(std::string_view text) {
    std::string valid = decode_utf8_lossy(text);
    std::vector<char32_t> code_points;
    code_points.reserve(valid.size());
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
    utf8proc_ssize_t position = 0;
    const auto size = static_cast<utf8proc_ssize_t>(valid.size());
    while (position < size) {
        utf8proc_int32_t code_point = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + position, size - position, &code_point);
        if (length <= 0) break;  // cannot happen on valid text
        code_points.push_back(static_cast<char32_t>(code_point));
        position += length;
    }
    return code_points;
}

// Letters are recognised by category; the default branch adds characters of other categories that
// have a case mapping, such as the Roman numeral U+2160, which lower-cases to U+2170.
bool is_cased(char32_t c) {
    auto point = static_cast<utf8proc_int32_t>(c);
    switch (utf8proc_category(point)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
            return true;
        default:
            return utf8proc_tolower(point) != point || utf8proc_toupper(point) != point;
    }
}

// The listed code points are punctuation that may stand inside a word, such as the apostrophe
// 0x27; the categories below add combining marks, format characters and modifiers.
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case 0x27:
        case 0x2E:
        case 0x3A:
        case 0xB7:
        case 0x387:
        case 0x55F:
        case 0x5F4:
        case 0x2018:
        case 0x2019:
        case 0x2024:
        case 0x2027:
        case 0xFE13:
        case 0xFE52:
        case 0xFE55:
        case 0xFF07:
        case 0xFF0E:
        case 0xFF1A:
            return true;
        default:
            break;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return false;
    }
}

// Capital sigma at `index` ends a word: a cased letter before it and none after it, skipping
// case-ignorable characters on both sides.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t index) {
    // For alpha, sigma, full stop with index 1, the alpha before is cased and the scan after skips
    // the stop to the end, so the sigma is final. A sigma standing alone leaves `before` at 0 and
    // is not.
    std::size_t before = index;
    while (before > 0 && is_case_ignorable(text[before - 1])) --before;
    if (before == 0 || !is_cased(text[before - 1])) return false;
    std::size_t after = index + 1;
    while (after < text.size() && is_case_ignorable(text[after])) ++after;
    return after == text.size() || !is_cased(text[after]);
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    // Plain ASCII, the usual case for long texts searched whole, needs no tables.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    std::vector<char32_t> code_points = decode(text);
    std::string lower;
    lower.reserve(text.size());
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        char32_t c = code_points[i];
        if (c < 0x80) {
            lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A'))
                                                 : static_cast<char>(c));
        } else if (c == 0x130) {  // capital I with dot above: i and a combining dot above
            // Handled apart because utf8proc_tolower returns a single code point and cannot give
            // two.
            lower.push_back('i');
            append_utf8(lower, 0x307);
        } else if (c == 0x3A3) {
            append_utf8(lower, is_final_sigma(code_points, i) ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(lower,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return lower;
}

}  // namespace moxel
