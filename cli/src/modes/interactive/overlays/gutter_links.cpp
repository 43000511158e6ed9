/*
 * Stores gutters as a chain in which each entry holds the index of the next one outwards, ending
 * at no_gutter.
 */
#include "cli/src/modes/interactive/overlays/gutter_links.h"

namespace moxel {

std::size_t GutterLinks::add(Gutter gutter, std::size_t outer) {
    links_.push_back({gutter, outer});
    return links_.size() - 1;
}

std::vector<const Gutter*> GutterLinks::by_column(std::size_t innermost,
                                                  std::size_t columns) const {
    std::vector<const Gutter*> found(columns, nullptr);
    for (std::size_t at = innermost; at != no_gutter; at = links_[at].outer) {
        const Gutter& gutter = links_[at].gutter;
        // The walk starts innermost, so where two gutters share a column the inner one stays.
        if (gutter.column < columns && !found[gutter.column]) found[gutter.column] = &gutter;
    }
    return found;
}

std::string gutter_column_text(const Gutter& gutter) {
    return gutter.continues ? "\u2502  " : "   ";
}

}  // namespace moxel
