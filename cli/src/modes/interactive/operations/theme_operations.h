#pragma once
// Putting a theme in force, from /theme and the theme selector.
#include <string_view>

#include "cli/src/modes/interactive/app.h"

namespace moxel {

// Loads the named theme (a built-in name or a file path) and puts it in force; a theme that does
// not load leaves the current one and adds an error note.
void apply_theme(InteractiveApp& app, std::string_view name);

}  // namespace moxel
