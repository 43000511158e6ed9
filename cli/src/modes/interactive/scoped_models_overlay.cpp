/*
 * Closes on a key press of any kind: the key handler empties the overlay slot without looking at
 * the key. Pasted text is dropped, and the drawing function gives back no rows whatever width and
 * height it is offered.
 */
#include "cli/src/modes/interactive/scoped_models_overlay.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/overlay_view.h"

namespace moxel {

void handle_scoped_models_key(InteractiveApp& /*app*/, KeyTargets& targets, const KeyPress& /*key*/,
                              const std::optional<std::string>& /*text*/) {
    targets.overlay.reset();
}

void paste_into_scoped_models(KeyTargets& /*targets*/, std::string_view /*text*/) {}
std::vector<std::string> scoped_models_lines(const InteractiveApp& /*app*/,
                                             const ScopedModelsState& /*state*/,
                                             std::size_t /*width*/, std::size_t /*rows*/) {
    return {};
}

}  // namespace moxel
