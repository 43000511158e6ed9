/*
 * Routes keys and pasted text to the open overlay's own handler, chosen by the index of the
 * alternative it holds. The case numbers must therefore follow the order of the alternatives, and
 * both switches must change together when that order does.
 */
#include "cli/src/modes/interactive/overlay_input.h"

#include <cassert>

namespace moxel {

void handle_overlay_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                        const std::optional<std::string>& text) {
    // The caller must have made sure that an overlay is open; the paste handler below checks for
    // itself and ignores the text when none is.
    assert(targets.overlay);
    switch (targets.overlay->index()) {
        case 0:
            return handle_selector_key(app, targets, key, text);
        case 1:
            return handle_info_panel_key(app, targets, key);
        case 2:
            return handle_session_picker_key(app, targets, key, text);
        case 3:
            return handle_scoped_models_key(app, targets, key, text);
        case 4:
            return handle_session_tree_key(app, targets, key, text);
        case 5:
            return handle_login_key(app, targets, key, text);
        case 6:
            return handle_logout_picker_key(app, targets, key);
        // An alternative added without a case lands here, and its keys are dropped silently.
        default:
            return;
    }
}

void handle_overlay_paste(InteractiveApp& /*app*/, KeyTargets& targets, std::string_view text) {
    if (!targets.overlay) return;
    switch (targets.overlay->index()) {
        case 0:
            return paste_into_selector(targets, text);
        case 2:
            return paste_into_session_picker(targets, text);
        case 3:
            return paste_into_scoped_models(targets, text);
        case 4:
            return paste_into_session_tree(targets, text);
        case 5:
            return paste_into_login(targets, text);
        default:
            return;  // the info panel and the logout picker have no text field
    }
}

}  // namespace moxel
