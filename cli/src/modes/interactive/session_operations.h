#pragma once
// Moving the app to another session or another point of this one.
#include <string>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/key_targets.h"

namespace moxel {

// The fork-point selector's confirm: a new session forked at `entry_id` becomes the app's.
void fork_session_at(InteractiveApp& app, KeyTargets& targets, const std::string& entry_id,
                     const std::string& label);

}  // namespace moxel
