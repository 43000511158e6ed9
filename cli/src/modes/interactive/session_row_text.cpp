/*
 * Turns text into a single row: tabs and newlines become spaces first, then terminal_safe_text
 * runs, then the ends are trimmed.
 */
#include "cli/src/modes/interactive/session_row_text.h"

#include "platform/src/unicode_space.h"
#include "tui/src/markdown/terminal_safe_text.h"

namespace moxel {

std::string one_line_text(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\t' || c == '\n') c = ' ';
    return std::string(trim_unicode_space(terminal_safe_text(line)));
}

}  // namespace moxel
