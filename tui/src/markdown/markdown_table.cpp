/*
 * Draws a table as box-drawing lines. render_table counts the columns, measures the widest cell of
 * each, shrinks the widths if the table is too wide, and then draws borders and rows from that one
 * list of widths. Because table_border and table_row both add two columns to each width, their
 * bars line up, and a change to the padding in one must be made in the other and in shrink_to_fit.
 */
#include "tui/src/markdown/markdown_table.h"

#include <algorithm>

#include "tui/src/markdown/styled_chunks.h"
#include "tui/src/sgr.h"

namespace moxel {
namespace {

using sgr::reset;

// The piece is a string because a box-drawing character takes several bytes in UTF-8, which rules
// out the fill constructor of std::string.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

std::string bar(const Theme& theme) { return theme.fg("border") + "│" + std::string(reset); }

// Fits the widths into what the width leaves after the borders and the blanks around each cell;
// every column keeps at least one column.
void shrink_to_fit(std::vector<std::size_t>& widths, std::size_t width) {
    const std::size_t columns = widths.size();
    // Each column costs a bar and two blanks, and one more bar closes the row: two columns need 7.
    const std::size_t borders = 3 * columns + 1;
    // With less room than one column per cell the table keeps its minimum and becomes wider than
    // the width asked for.
    const std::size_t avail = std::max(width > borders ? width - borders : 0, columns);
    std::size_t sum = 0;
    for (const std::size_t w : widths) sum += w;
    if (sum <= avail) return;
    // Widths 10 and 30 at width 27 leave 20 columns, so they become 5 and 15. The division rounds
    // down, and the lower bound of 1 keeps a narrow column visible. The sum is above zero here, as
    // it exceeds avail.
    for (std::size_t& w : widths) w = std::max<std::size_t>(1, w * avail / sum);
}

}  // namespace

// Cells past the given number of columns are ignored, and a short row leaves the remaining widths
// as they are.
std::vector<std::size_t> widen_columns(const MarkdownTable& table, std::size_t columns) {
    std::vector<std::size_t> widths(columns, 0);
    const auto widen = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size() && i < columns; ++i) {
            widths[i] = std::max(widths[i], styled_text_width(cells[i]));
        }
    };
    widen(table.header);
    for (const auto& row : table.rows) widen(row);
    return widths;
}

std::string table_border(const std::vector<std::size_t>& widths, std::string_view left,
                         std::string_view junction, std::string_view right, const Theme& theme) {
    std::string line = theme.fg("border");
    line.append(left);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // The extra 2 stands for the blanks that table_row puts around each cell.
        line += repeated("─", widths[i] + 2);
        line.append(i + 1 == widths.size() ? right : junction);
    }
    line.append(reset);
    return line;
}

std::string table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                      const std::vector<ColumnAlignment>& alignments, bool header,
                      const Theme& theme) {
    std::string line = bar(theme);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // A row with fewer cells than columns is filled up with empty ones, so its bars still
        // reach the right edge.
        const std::string_view text = i < cells.size() ? std::string_view(cells[i]) : "";
        const std::string chunk = cut_styled_with_ellipsis(text, widths[i]);
        const std::size_t chunk_width = styled_text_width(chunk);
        // The comparison keeps the unsigned subtraction from wrapping should the chunk be wider
        // than its column.
        const std::size_t pad = widths[i] > chunk_width ? widths[i] - chunk_width : 0;
        const ColumnAlignment alignment =
            i < alignments.size() ? alignments[i] : ColumnAlignment::None;
        std::string cell;
        switch (alignment) {
            case ColumnAlignment::Center:
                // With an odd remainder the extra blank goes to the right: 5 splits into 2 and 3.
                cell = std::string(pad / 2, ' ') + chunk + std::string(pad - pad / 2, ' ');
                break;
            case ColumnAlignment::Right:
                cell = std::string(pad, ' ') + chunk;
                break;
            case ColumnAlignment::Left:
            case ColumnAlignment::None:
                cell = chunk + std::string(pad, ' ');
                break;
        }
        line += ' ';
        if (header) {
            line += theme.fg("mdHeading") + cell + std::string(reset);
        } else {
            line += cell;
        }
        line += ' ' + bar(theme);
    }
    return line;
}

std::vector<std::string> render_table(const MarkdownTable& table, std::size_t width,
                                      const Theme& theme) {
    // A body row may be longer than the header, so the longest row sets the number of columns.
    std::size_t columns = table.header.size();
    for (const auto& row : table.rows) columns = std::max(columns, row.size());
    if (columns == 0) return {};
    std::vector<std::size_t> widths = widen_columns(table, columns);
    shrink_to_fit(widths, width);
    std::vector<std::string> lines;
    // The 4 counts the header row and the three borders.
    lines.reserve(table.rows.size() + 4);
    lines.push_back(table_border(widths, "┌", "┬", "┐", theme));
    lines.push_back(table_row(table.header, widths, table.alignments, true, theme));
    lines.push_back(table_border(widths, "├", "┼", "┤", theme));
    for (const auto& row : table.rows) {
        lines.push_back(table_row(row, widths, table.alignments, false, theme));
    }
    lines.push_back(table_border(widths, "└", "┴", "┘", theme));
    return lines;
}

}  // namespace moxel
