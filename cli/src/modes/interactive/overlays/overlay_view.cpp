/*
 * Turns whichever overlay is open into terminal lines by visiting the overlay variant and passing
 * its content on to the drawing function for that kind.
 */
#include "cli/src/modes/interactive/overlays/overlay_view.h"

#include <variant>

namespace moxel {

std::vector<std::string> overlay_lines(const InteractiveApp& app, const Overlay& overlay,
                                       std::size_t width, std::size_t rows) {
    struct Draw {
        const InteractiveApp& app;
        std::size_t width;
        std::size_t rows;
        auto operator()(const SelectorState& s) const {
            return selector_lines(app, s, width, rows);
        }
        auto operator()(const InfoPanelState& s) const {
            return info_panel_lines(app, s, width, rows);
        }
        auto operator()(const SessionPicker& s) const {
            return session_picker_lines(app, s, width, rows);
        }
        auto operator()(const ScopedModelsState& s) const {
            return scoped_models_lines(app, s, width, rows);
        }
        // The variant holds the session tree and the login dialog through a unique_ptr, so these
        // two overloads dereference it; the pointer must not be null.
        auto operator()(const std::unique_ptr<SessionTreeView>& s) const {
            return session_tree_lines(app, *s, width, rows);
        }
        auto operator()(const std::unique_ptr<LoginDialog>& s) const {
            return login_lines(app, *s, width, rows);
        }
        auto operator()(const LogoutPickerState& s) const {
            return logout_picker_lines(app, s, width, rows);
        }
    };
    // The visitor must accept what the variant can hold, so a kind without a fitting overload in
    // Draw stops the build here.
    return std::visit(Draw{app, width, rows}, overlay);
}

}  // namespace moxel
