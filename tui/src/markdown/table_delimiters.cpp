/*
 * Copies the text through line by line and rewrites only a delimiter row that has a cell of one or
 * two dashes. Two flags carried from line to line tell whether the row before could be a table's
 * header, and an open fence suspends that search until its closing line. The helpers get each line
 * without its ending, which is put back unchanged after a rewritten row.
 */
#include "tui/src/markdown/table_delimiters.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace moxel {
namespace {

constexpr std::size_t shortest_cell = 3;

// Columns of leading white space; a TAB reaches the next multiple of 4, so below 4 the count is
// also the number of leading blanks.
std::size_t indentation(std::string_view line) {
    std::size_t columns = 0;
    for (const char c : line) {
        if (c == ' ') {
            ++columns;
        } else if (c == '\t') {
            // A blank followed by a TAB gives (1 / 4 + 1) * 4 = 4 columns, not 5.
            columns = (columns / 4 + 1) * 4;
        } else {
            break;
        }
    }
    return columns;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last + 1 - first);
}

bool is_atx_heading(std::string_view line) {
    if (indentation(line) >= 4) return false;
    line.remove_prefix(indentation(line));
    std::size_t marks = 0;
    while (marks < line.size() && line[marks] == '#') ++marks;
    // The marks must be followed by white space or the line's end: "#tag" and a run of seven marks
    // are ordinary text.
    return marks >= 1 && marks <= 6 &&
           (marks == line.size() || line[marks] == ' ' || line[marks] == '\t' ||
            line[marks] == '\r');
}

struct Fence {
    char mark = '`';
    std::size_t length = 0;
};

// The fence a line opens or closes: up to three blanks, then three or more "`" or "~".
std::optional<Fence> fence_of(std::string_view line) {
    if (indentation(line) >= 4) return std::nullopt;
    line.remove_prefix(indentation(line));
    if (line.empty() || (line[0] != '`' && line[0] != '~')) return std::nullopt;
    std::size_t length = 0;
    while (length < line.size() && line[length] == line[0]) ++length;
    if (length < 3) return std::nullopt;
    // A backtick fence's info string holds no backtick.
    if (line[0] == '`' && line.find('`', length) != std::string_view::npos) return std::nullopt;
    return Fence{line[0], length};
}

bool closes(const Fence& open, std::string_view line) {
    const auto fence = fence_of(line);
    if (!fence || fence->mark != open.mark || fence->length < open.length) return false;
    // `fence_of` let only blanks stand before the marks, so the trimmed line starts with them and
    // `length` bytes can be dropped. Other text after them keeps the fence open.
    return is_blank(trimmed(line).substr(fence->length));
}

// The line rebuilt with every cell of at least three dashes, when it is a delimiter row with a
// shorter cell; nothing otherwise.
std::optional<std::string> widened_delimiter_row(std::string_view line) {
    if (indentation(line) >= 4 || line.find('|') == std::string_view::npos) return std::nullopt;
    const std::size_t indent = indentation(line);
    std::string_view row = trimmed(line);
    const bool leading_pipe = row.starts_with('|');
    // The size test keeps a lone "|" from counting as both pipes: the prefix removal would leave
    // nothing for the suffix removal to take.
    const bool trailing_pipe = row.size() > 1 && row.ends_with('|');
    if (leading_pipe) row.remove_prefix(1);
    if (trailing_pipe) row.remove_suffix(1);
    std::vector<std::string_view> cells;
    for (std::size_t start = 0;;) {
        const std::size_t bar = row.find('|', start);
        // Two pipes in a row give an empty cell, which makes the check below refuse the whole row.
        cells.push_back(
            trimmed(row.substr(start, bar == std::string_view::npos ? row.npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    bool short_cell = false;
    // Each `cell` is a copy of the view, so the colons taken off here are still in `cells` when
    // the row is rebuilt.
    for (std::string_view cell : cells) {
        const bool left = cell.starts_with(':');
        if (left) cell.remove_prefix(1);
        if (cell.ends_with(':')) cell.remove_suffix(1);
        if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) {
            return std::nullopt;
        }
        short_cell = short_cell || cell.size() < shortest_cell;
    }
    // A row whose cells are all long enough is left to the caller, which copies it with its inner
    // spacing untouched.
    if (!short_cell) return std::nullopt;
    std::string out(indent, ' ');
    if (leading_pipe) out += '|';
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string_view cell = cells[i];
        const bool left = cell.starts_with(':');
        if (left) cell.remove_prefix(1);
        const bool right = cell.ends_with(':');
        if (right) cell.remove_suffix(1);
        if (i > 0) out += '|';
        if (left) out += ':';
        // Longer cells keep their length: "|:-|----|" becomes "|:---|----|". Blanks around the
        // cells are not written back.
        out.append(std::max(cell.size(), shortest_cell), '-');
        if (right) out += ':';
    }
    if (trailing_pipe) out += '|';
    return out;
}

}  // namespace

std::string widen_table_delimiter_rows(std::string text) {
    if (text.find('|') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    std::optional<Fence> open_fence;
    // Whether the line before holds "|" and starts a block, so that this one may be its
    // delimiter row; and whether the line before that ends a block.
    bool after_header_candidate = false;
    bool block_may_start = true;
    const std::string_view all = text;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
        const std::string_view line = all.substr(start, next - start);
        std::string_view content = line;
        if (content.ends_with('\n')) content.remove_suffix(1);
        if (content.ends_with('\r')) content.remove_suffix(1);
        // Holds "\r\n", "\n", a final "\r" or nothing, so a rewritten row keeps the line ending it
        // came with.
        const std::string_view ending = line.substr(content.size());
        start = next;

        if (open_fence) {
            if (closes(*open_fence, content)) open_fence.reset();
            out.append(line);
            after_header_candidate = false;
            // Read after the reset above: the closing line lets a block start on the next one,
            // while lines inside the fence do not.
            block_may_start = !open_fence;
            continue;
        }
        if (const auto fence = fence_of(content)) {
            open_fence = fence;
            out.append(line);
            after_header_candidate = false;
            block_may_start = false;
            continue;
        }
        std::optional<std::string> widened;
        if (after_header_candidate) widened = widened_delimiter_row(content);
        if (widened) {
            out += *widened;
            out.append(ending);
        } else {
            out.append(line);
        }
        // `block_may_start` still describes the line before this one here, so it must be updated
        // only afterwards. With "a", "|x|", "|-|", the first line clears it, "|x|" is then no
        // header candidate, and "|-|" stays as written.
        after_header_candidate = block_may_start && indentation(content) < 4 &&
                                 content.find('|') != std::string_view::npos;
        block_may_start = is_blank(content) || is_atx_heading(content);
    }
    return out;
}

}  // namespace moxel
