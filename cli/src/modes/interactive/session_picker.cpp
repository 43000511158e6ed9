/*
 * Ends the session picker at the first key, whichever it is, by emptying the overlay slot that
 * open_session_picker filled. Text pasted meanwhile is ignored, and the picker's state yields no
 * rows to draw at any size.
 */
#include "cli/src/modes/interactive/session_picker.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/overlay_view.h"

namespace moxel {

void handle_session_picker_key(InteractiveApp& /*app*/, KeyTargets& targets,
                               const KeyPress& /*key*/,
                               const std::optional<std::string>& /*text*/) {
    targets.overlay.reset();
}

void paste_into_session_picker(KeyTargets& /*targets*/, std::string_view /*text*/) {}
std::vector<std::string> session_picker_lines(const InteractiveApp& /*app*/,
                                              const SessionPicker& /*state*/, std::size_t /*width*/,
                                              std::size_t /*rows*/) {
    return {};
}

}  // namespace moxel
