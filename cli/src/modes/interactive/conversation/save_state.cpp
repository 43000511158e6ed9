#include "cli/src/modes/interactive/conversation/save_state.h"

#include <utility>

namespace moxel {

void SaveState::failed(std::size_t missing, std::string error) {
    // Only the first failure of a run is news; the next ones are the same trouble.
    if (unsaved_ == 0) shown_ = false;
    unsaved_ = missing;
    error_ = std::move(error);
}

std::optional<std::string> SaveState::take_unshown() {
    if (shown_ || unsaved_ == 0) return std::nullopt;
    shown_ = true;
    return error_;
}

void SaveState::caught_up() {
    unsaved_ = 0;
    error_.clear();
    shown_ = true;
}

}  // namespace moxel
