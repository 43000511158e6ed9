/*
 * Turns a key press into a model or thinking-level operation while no turn runs, and tells the
 * caller whether the key was used.
 */
#include "cli/src/modes/interactive/model_keys.h"

#include <algorithm>

#include "cli/src/modes/interactive/model_operations.h"

namespace moxel {
namespace {

void cycle_thinking_level(InteractiveApp& app) {
    const auto levels = supported_thinking_levels(app.model);
    // Returning here also keeps `*next` below from reading an empty list.
    if (levels.size() <= 1) {
        set_notice(app, app.model.id + " has one thinking level");
        return;
    }
    const auto at = std::find(levels.begin(), levels.end(), app.thinking_level);
    // The last level wraps to the first, and a level missing from the list starts there too;
    // testing for end first keeps `at + 1` valid.
    const auto next = at == levels.end() || at + 1 == levels.end() ? levels.begin() : at + 1;
    set_thinking_level(app, *next);
}

}  // namespace

bool handle_model_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key) {
    const Keybindings& bindings = app.keybindings;
    if (app.running_turn) return false;
    if (bindings.matches("app.model.cycleForward", key)) {
        cycle_model(app, true);
    } else if (bindings.matches("app.model.cycleBackward", key)) {
        cycle_model(app, false);
    } else if (bindings.matches("app.model.select", key)) {
        targets.overlay = open_model_selector(app);
    } else if (bindings.matches("app.thinking.cycle", key)) {
        cycle_thinking_level(app);
    } else {
        return false;
    }
    return true;
}

}  // namespace moxel
