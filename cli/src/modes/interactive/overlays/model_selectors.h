#pragma once
// The selectors of a model and of a thinking level, for the keys and commands that open them.
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/selector.h"

namespace moxel {

// The model picker ("Select model"), the current model marked and selected.
SelectorState open_model_selector(const InteractiveApp& app);
// The thinking-level picker: the levels the current model accepts.
SelectorState open_thinking_selector(const InteractiveApp& app);

}  // namespace moxel
