/*
 * Copies the text byte by byte, writing one LF per CR and stepping over an LF right behind it:
 * "a\r\n\rb" becomes "a\n\nb".
 */
#include "platform/src/line_endings.h"

namespace moxel {

std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace moxel
