#include "cli/src/modes/interactive/overlays/overlay_input.h"

#include <cassert>
#include <variant>

namespace moxel {

// One overload per kind, so a new kind does not compile until it says what its keys and pastes do.
// Each handler finds its own state in the slot again, and may empty it.
void handle_overlay_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                        const std::optional<std::string>& text) {
    assert(targets.overlay);
    struct KeyTo {
        InteractiveApp& app;
        KeyTargets& targets;
        const KeyPress& key;
        const std::optional<std::string>& text;
        void operator()(SelectorState&) const { handle_selector_key(app, targets, key, text); }
        void operator()(InfoPanelState&) const { handle_info_panel_key(app, targets, key); }
        void operator()(SessionPicker&) const {
            handle_session_picker_key(app, targets, key, text);
        }
        void operator()(ScopedModelsState&) const {
            handle_scoped_models_key(app, targets, key, text);
        }
        void operator()(std::unique_ptr<SessionTreeView>&) const {
            handle_session_tree_key(app, targets, key, text);
        }
        void operator()(std::unique_ptr<LoginDialog>&) const {
            handle_login_key(app, targets, key, text);
        }
        void operator()(LogoutPickerState&) const { handle_logout_picker_key(app, targets, key); }
    };
    std::visit(KeyTo{app, targets, key, text}, *targets.overlay);
}

void handle_overlay_paste(InteractiveApp& /*app*/, KeyTargets& targets, std::string_view text) {
    if (!targets.overlay) return;
    struct PasteTo {
        KeyTargets& targets;
        std::string_view text;
        void operator()(SelectorState&) const { paste_into_selector(targets, text); }
        void operator()(InfoPanelState&) const {}  // no text field
        void operator()(SessionPicker&) const { paste_into_session_picker(targets, text); }
        void operator()(ScopedModelsState&) const { paste_into_scoped_models(targets, text); }
        void operator()(std::unique_ptr<SessionTreeView>&) const {
            paste_into_session_tree(targets, text);
        }
        void operator()(std::unique_ptr<LoginDialog>&) const { paste_into_login(targets, text); }
        void operator()(LogoutPickerState&) const {}  // no text field
    };
    std::visit(PasteTo{targets, text}, *targets.overlay);
}

}  // namespace moxel
