/*
 * Whatever key arrives closes the overlay and leaves the app as it was; the list of lines to draw
 * is empty.
 */
#include "cli/src/modes/interactive/logout_picker.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/overlay_view.h"

namespace moxel {

void handle_logout_picker_key(InteractiveApp& /*app*/, KeyTargets& targets,
                              const KeyPress& /*key*/) {
    // The slot is the main loop's own, held by reference, so handle_key finds it empty at the next
    // key.
    targets.overlay.reset();
}

std::vector<std::string> logout_picker_lines(const InteractiveApp& /*app*/,
                                             const LogoutPickerState& /*state*/,
                                             std::size_t /*width*/, std::size_t /*rows*/) {
    return {};
}

}  // namespace moxel
