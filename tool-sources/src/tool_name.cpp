#include "tool-sources/src/tool_name.h"

#include <algorithm>

namespace moxel {
namespace {

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The length of the UTF-8 sequence starting at `text[at]`, 1 for a byte that starts none.
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    if (at + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

}  // namespace

bool is_valid_tool_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxToolNameLength) return false;
    for (char c : name) {
        if (!is_name_character(c)) return false;
    }
    return true;
}

std::string sanitize_tool_name(std::string_view name) {
    std::string out;
    out.reserve(std::min(name.size(), kMaxToolNameLength));
    for (std::size_t at = 0; at < name.size() && out.size() < kMaxToolNameLength;) {
        if (is_name_character(name[at])) {
            out += name[at];
            ++at;
        } else {
            out += '_';
            at += character_length(name, at);
        }
    }
    return out;
}

}  // namespace moxel
