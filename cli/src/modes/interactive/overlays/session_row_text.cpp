/*
 * Makes session text fit for a single row. one_line_text trims its result for display, while
 * pasted_field_text swaps characters one for one and so keeps blanks at the ends.
 */
#include "cli/src/modes/interactive/overlays/session_row_text.h"

#include <algorithm>

#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "platform/src/unicode_space.h"

namespace moxel {

std::string one_line_text(std::string_view text) {
    // A TAB would stretch the row by three columns.
    std::string line(text);
    std::replace(line.begin(), line.end(), '\t', ' ');
    return std::string(trim_unicode_space(overlay_row_text(line)));
}

std::string pasted_field_text(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return line;
}

}  // namespace moxel
