/*
 * Loads the theme into a local first and replaces the app's only on success, so a failed load just
 * adds a note.
 */
#include "cli/src/modes/interactive/operations/theme_operations.h"

#include <string>
#include <utility>

namespace moxel {

void apply_theme(InteractiveApp& app, std::string_view name) {
    auto theme = load_theme(std::string(name));
    if (!theme) {
        app.view.add_note(EntryKind::Error, theme.error().message);
        return;
    }
    app.theme = std::move(*theme);
    app.view.set_notice("theme: " + app.theme.name);
}

}  // namespace moxel
