/*
 * Scans JSON text once, without recursion, for the bracket that nests too deep, and turns byte
 * offsets into messages with a line and column.
 */
#include "platform/src/json_depth.h"

#include <fmt/format.h>

#include <algorithm>

namespace moxel {

std::optional<std::size_t> json_too_deep_at(std::string_view text) {
    int depth = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        switch (text[i]) {
            case '"':
                // Skip the string; an escape takes the byte after the backslash with it.
                for (++i; i < n && text[i] != '"'; ++i) {
                    if (text[i] == '\\') ++i;
                }
                break;
            case '{':
            case '[':
                if (++depth > kMaxJsonDepth) return i;
                break;
            case '}':
            case ']':
                // A stray closing bracket must not take the depth below zero, or later brackets
                // could nest past the limit unnoticed.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

std::string json_error_at(std::string_view text, std::size_t offset, std::string_view message) {
    const std::size_t end = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("{} at line {} column {}", message, line, end - line_start + 1);
}

std::string json_depth_error(std::string_view text, std::size_t offset) {
    return json_error_at(text, offset, "recursion limit exceeded");
}

}  // namespace moxel
