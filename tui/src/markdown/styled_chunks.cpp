#include "tui/src/markdown/styled_chunks.h"

#include <utf8proc.h>

#include <algorithm>

#include "tui/src/code_point.h"
#include "tui/src/styled_pieces.h"

namespace moxel {
namespace {

// Byte length of the escape sequence at `at` (which holds ESC): through the next BEL or "m", or
// to the end of the text when neither follows.
std::size_t escape_length(std::string_view text, std::size_t at) {
    const std::size_t end = text.find_first_of("\x07m", at + 1);
    return end == std::string_view::npos ? text.size() - at : end + 1 - at;
}

// Columns of the character at `at`; a byte that starts no valid sequence counts as one column,
// the width of the replacement character a terminal draws for it.
std::size_t character_width(std::string_view text, std::size_t at, std::size_t& length) {
    const auto point = decode_code_point(text, at, length);
    // A TAB takes what the rest of the toolkit gives it, so frames and cells line up with the
    // measure that later fits the lines to the screen.
    if (point == U'\t') return tab_width;
    if (!point) return 1;
    return static_cast<std::size_t>(
        std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(*point))));
}

// Calls `visit(bytes, width, is_escape)` for every escape sequence and character, in order.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\x1b') {
            const std::size_t length = escape_length(text, at);
            visit(text.substr(at, length), std::size_t{0}, true);
            at += length;
            continue;
        }
        std::size_t length = 1;
        const std::size_t width = character_width(text, at, length);
        visit(text.substr(at, length), width, false);
        at += length;
    }
}

}  // namespace

std::size_t styled_text_width(std::string_view text) {
    std::size_t total = 0;
    for_each_character(text, [&](std::string_view, std::size_t width, bool) { total += width; });
    return total;
}

std::vector<std::string> hard_wrap_styled(std::string_view text, std::size_t width) {
    if (width == 0) return {std::string(text)};
    std::vector<std::string> chunks;
    std::string current;
    std::size_t running = 0;
    for_each_character(text, [&](std::string_view bytes, std::size_t columns, bool is_escape) {
        if (!is_escape && running > 0 && running + columns > width) {
            chunks.push_back(std::move(current));
            current.clear();
            running = 0;
        }
        current.append(bytes);
        running += columns;
    });
    if (!current.empty() || chunks.empty()) chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace moxel
