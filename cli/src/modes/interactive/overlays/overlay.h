#pragma once
// A modal panel drawn in place of the editor (selectors, pickers, dialogs). At most one is open;
// while it is, it receives every key and every paste. Each kind owns its state; the two big ones
// live in allocations of their own so that the slot stays small.
#include <memory>
#include <optional>
#include <variant>

#include "cli/src/modes/interactive/overlays/info_panel.h"
#include "cli/src/modes/interactive/overlays/login_dialog.h"
#include "cli/src/modes/interactive/overlays/logout_picker.h"
#include "cli/src/modes/interactive/overlays/scoped_models_overlay.h"
#include "cli/src/modes/interactive/overlays/selector.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"

namespace moxel {

using Overlay =
    std::variant<SelectorState, InfoPanelState, SessionPicker, ScopedModelsState,
                 std::unique_ptr<SessionTreeView>, std::unique_ptr<LoginDialog>, LogoutPickerState>;

// Closing an overlay empties the slot and drops its state.
using OverlaySlot = std::optional<Overlay>;

}  // namespace moxel
