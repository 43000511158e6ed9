/*
 * Checks names against one character set and rewrites them to fit it, so the rewrite of a
 * non-empty name passes the check. An empty name stays empty and still fails.
 */
#include "tool-sources/src/tool_name.h"

#include <algorithm>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The length of the UTF-8 sequence starting at `text[at]`, 1 for a byte that starts none.
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto character = decode_utf8_at(text, at);
    return character ? character->length : 1;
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
    // Each pass appends one ASCII byte, so the size of out counts characters and the cut never
    // splits one. "a/ü" becomes "a__", the two bytes of "ü" giving one "_".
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
