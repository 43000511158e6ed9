#pragma once
// The commands that act on the application itself: panels, the theme, copying, compaction and
// reloading.
#include <string>
#include <string_view>

#include "cli/src/modes/interactive/app.h"
#include "tui/src/keybindings.h"

namespace moxel {

// The help panel's text: the main commands, then the keys of the bindings in force.
std::string help_text(const Keybindings& keybindings);

// The hotkeys panel's text: every action that has a key, with the keys in force, by where it acts.
std::string hotkeys_text(const Keybindings& keybindings);

// The settings panel's text: model, thinking level, compaction, theme and tools.
std::string settings_text(const InteractiveApp& app);

}  // namespace moxel
