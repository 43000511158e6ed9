/*
 * Builds the default key table by adding the application's rows to the toolkit's, which the loader
 * then takes as its starting point.
 */
#include "cli/src/modes/interactive/input/app_actions.h"

namespace moxel {

Keybindings default_app_keybindings() {
    Keybindings bindings = toolkit_keybindings();
    bindings.add_defaults(std::span<const ActionRow<AppAction>>(app_action_rows));
    return bindings;
}

LoadedKeybindings load_app_keybindings(const std::filesystem::path& config_dir) {
    return load_keybindings(config_dir, default_app_keybindings());
}

}  // namespace moxel
