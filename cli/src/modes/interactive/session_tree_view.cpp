/*
 * Closes the tree overlay on whatever key reaches it, ignores pasted text and gives no lines to
 * draw; closing means resetting the overlay held in the key targets, without touching the app or
 * the view.
 */
#include "cli/src/modes/interactive/session_tree_view.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/overlay_view.h"

namespace moxel {

void handle_session_tree_key(InteractiveApp& /*app*/, KeyTargets& targets, const KeyPress& /*key*/,
                             const std::optional<std::string>& /*text*/) {
    targets.overlay.reset();
}

void paste_into_session_tree(KeyTargets& /*targets*/, std::string_view /*text*/) {}
std::vector<std::string> session_tree_lines(const InteractiveApp& /*app*/,
                                            const SessionTreeView& /*state*/, std::size_t /*width*/,
                                            std::size_t /*rows*/) {
    return {};
}

}  // namespace moxel
