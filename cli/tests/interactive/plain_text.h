#pragma once
// What a terminal shows of a styled line: its text without escape sequences.
#include <string>
#include <string_view>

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

}  // namespace moxel
