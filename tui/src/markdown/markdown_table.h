#pragma once
// Box-drawn tables of the markdown renderer: columns as wide as their widest cell, shrunk in
// proportion when the table does not fit; a cell wider than its column is cut off.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/theme.h"

namespace moxel {

enum class ColumnAlignment { None, Left, Center, Right };

// A table as the parser delivers it, cell texts styled.
struct MarkdownTable {
    std::vector<ColumnAlignment> alignments;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;  // the row being collected
};

// Per column, the widest cell of the header and the rows, over `columns` columns.
std::vector<std::size_t> widen_columns(const MarkdownTable& table, std::size_t columns);

std::string table_border(const std::vector<std::size_t>& widths, std::string_view left,
                         std::string_view junction, std::string_view right, const Theme& theme);

std::string table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                      const std::vector<ColumnAlignment>& alignments, bool header,
                      const Theme& theme);

// The table's lines at `width` columns; none when the table has no cell.
std::vector<std::string> render_table(const MarkdownTable& table, std::size_t width,
                                      const Theme& theme);

}  // namespace moxel
