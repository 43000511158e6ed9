/*
 * Stores the thinking level in the app and builds the Model selector state that the key handler
 * puts in its overlay slot.
 */
#include "cli/src/modes/interactive/model_operations.h"

namespace moxel {

void cycle_model(InteractiveApp& /*app*/, bool /*forward*/) {}
void set_model_by_pattern(InteractiveApp& /*app*/, std::string_view /*pattern*/) {}
void set_thinking_level(InteractiveApp& app, ThinkingLevel level) { app.thinking_level = level; }
SelectorState open_model_selector(const InteractiveApp& /*app*/) {
    return SelectorState(SelectorKind::Model, "Select model", {});
}

}  // namespace moxel
