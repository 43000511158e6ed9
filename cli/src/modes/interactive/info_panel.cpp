/*
 * Closes the open overlay on whatever key arrives, without looking at which one it is, and gives
 * the panel an empty list of lines at every size.
 */
#include "cli/src/modes/interactive/info_panel.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/overlay_view.h"

namespace moxel {

void handle_info_panel_key(InteractiveApp& /*app*/, KeyTargets& targets, const KeyPress& /*key*/) {
    targets.overlay.reset();
}

std::vector<std::string> info_panel_lines(const InteractiveApp& /*app*/,
                                          const InfoPanelState& /*state*/, std::size_t /*width*/,
                                          std::size_t /*rows*/) {
    return {};
}

}  // namespace moxel
