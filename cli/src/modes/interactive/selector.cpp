/*
 * Drives the selector overlay with the least it can do: whichever key arrives, the overlay slot is
 * emptied and the overlay ends. A paste changes nothing, and the state's items produce no rows.
 */
#include "cli/src/modes/interactive/selector.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/overlay_view.h"

namespace moxel {

void handle_selector_key(InteractiveApp& /*app*/, KeyTargets& targets, const KeyPress& /*key*/,
                         const std::optional<std::string>& /*text*/) {
    targets.overlay.reset();
}

void paste_into_selector(KeyTargets& /*targets*/, std::string_view /*text*/) {}
std::vector<std::string> selector_lines(const InteractiveApp& /*app*/,
                                        const SelectorState& /*state*/, std::size_t /*width*/,
                                        std::size_t /*rows*/) {
    return {};
}

}  // namespace moxel
