#pragma once
// The gutters of an indented tree's rows: at each level left of a row, a vertical line when a
// branch above goes on below it, else blanks. A row holds its innermost gutter, linked to those
// of the levels left of it, and the rows below a branch share the links above it: a tree that
// nests at every level holds one link per branch, not a copy of every ancestor's gutters per row.
#include <cstddef>
#include <string>
#include <vector>

namespace moxel {

struct Gutter {
    std::size_t column = 0;
    bool continues = false;  // a branch above goes on below the row: a line is drawn
};

constexpr std::size_t no_gutter = static_cast<std::size_t>(-1);

class GutterLinks {
  public:
    void clear() { links_.clear(); }
    // The link of `gutter` inside the gutters of `outer` (no_gutter at the outermost level), for
    // the rows that have both.
    std::size_t add(Gutter gutter, std::size_t outer);
    // For each column left of `columns`, the gutter of the row whose innermost link is
    // `innermost`: of several in one column the innermost, none where the row has none.
    std::vector<const Gutter*> by_column(std::size_t innermost, std::size_t columns) const;

  private:
    struct Link {
        Gutter gutter;
        std::size_t outer = no_gutter;
    };
    std::vector<Link> links_;
};

// One gutter column as drawn: three columns wide.
std::string gutter_column_text(const Gutter& gutter);

// How many gutter columns a row drawn `width` columns wide can show; those past it are cut
// with the row, so a row nested deeper than the screen is wide costs no more than the screen.
constexpr std::size_t gutter_columns_within(std::size_t width) { return width / 3 + 2; }

}  // namespace moxel
