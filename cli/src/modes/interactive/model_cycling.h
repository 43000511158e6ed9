#pragma once
// Changing the model and the thinking level while the app runs: the keys that step through the
// models and the thinking levels, and the model selector, call these.
#include "ai/src/model.h"
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlay.h"

namespace moxel {

// The next (or previous) scoped model, or available model without scoped ones. Idle only.
void cycle_model(InteractiveApp& app, bool forward);

// Opens the model selector in the overlay slot. Idle only.
void open_model_selector(InteractiveApp& app, OverlaySlot& overlay);

// Makes `level` the app's and the agent's thinking level, records it in the session and says
// so; nothing when it is the current level. Idle only: takes the agent's lock.
void set_thinking_level(InteractiveApp& app, ThinkingLevel level);

}  // namespace moxel
