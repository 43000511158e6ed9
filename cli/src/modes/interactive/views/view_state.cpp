/*
 * Moves the scroll offset, clamping at zero and the 64-bit maximum instead of wrapping.
 */
#include "cli/src/modes/interactive/views/view_state.h"

#include <algorithm>
#include <limits>

namespace moxel {

void ViewState::scroll_up(std::uint64_t lines) {
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    scroll_ = scroll_ > top - lines ? top : scroll_ + lines;
    follow_output_ = false;
}

void ViewState::scroll_down(std::uint64_t lines) {
    // Must read the old offset: after the subtraction, going from 5 down 3 would leave 2 and
    // wrongly count as bottom.
    follow_output_ = scroll_ <= lines;
    scroll_ = scroll_ > lines ? scroll_ - lines : 0;
}

void ViewState::hold_scrolled(std::uint64_t seen, std::uint64_t total) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // With 100 lines seen and 103 now, offset 10 becomes 13.
    if (total > seen)
        scroll_ = scroll_ > most - (total - seen) ? most : scroll_ + (total - seen);
    else
        scroll_ -= std::min<std::uint64_t>(scroll_, seen - total);
}

}  // namespace moxel
