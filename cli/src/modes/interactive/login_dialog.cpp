/*
 * Closes the overlay on whatever key arrives, ignores pasted text and gives an empty list of lines
 * to draw.
 */
#include "cli/src/modes/interactive/login_dialog.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/overlay_view.h"

namespace moxel {

void handle_login_key(InteractiveApp& /*app*/, KeyTargets& targets, const KeyPress& /*key*/,
                      const std::optional<std::string>& /*text*/) {
    targets.overlay.reset();
}

// The main loop does not pass the paste on to the hidden editor either.
void paste_into_login(KeyTargets& /*targets*/, std::string_view /*text*/) {}
std::vector<std::string> login_lines(const InteractiveApp& /*app*/, const LoginDialog& /*state*/,
                                     std::size_t /*width*/, std::size_t /*rows*/) {
    return {};
}

}  // namespace moxel
