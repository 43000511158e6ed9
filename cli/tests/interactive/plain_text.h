#pragma once
// What a terminal shows for styled lines: the text without its escape sequences.
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/ansi.h"

namespace moxel {

inline std::string plain(std::string_view line) {
    std::string text;
    for (std::size_t at = 0; at < line.size();) {
        if (auto escape = scan_escape_sequence(line, at)) {
            at += escape->length;
            continue;
        }
        text += line[at++];
    }
    return text;
}

inline std::vector<std::string> plain_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(plain(line));
    return out;
}

}  // namespace moxel
