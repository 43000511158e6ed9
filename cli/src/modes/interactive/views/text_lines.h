#pragma once
// The lines of a text as the transcript view cuts it.
#include <string_view>
#include <vector>

namespace moxel {

// The parts between line feeds, a carriage return before a line feed dropped; none for "".
inline std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace moxel
