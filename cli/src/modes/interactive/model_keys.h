#pragma once
// The model and thinking-level keys of the editor: ctrl+p and shift+ctrl+p cycle models, ctrl+l
// opens the model picker, shift+tab steps through the thinking levels. Idle only.
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/key_targets.h"
#include "tui/src/keybindings.h"

namespace moxel {

// True when the key was one of them.
bool handle_model_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key);

}  // namespace moxel
