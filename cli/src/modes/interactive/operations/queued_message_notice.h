#pragma once
// The notice that a message typed during a turn waits for the run, gone once the run has taken it.
#include <string_view>

#include "cli/src/modes/interactive/app.h"

namespace moxel {

inline constexpr std::string_view queued_message_notice = "Queued message";

// A queued message has reached the run: once none waits, the notice that one does goes.
void forget_delivered_queue_notice(InteractiveApp& app);

}  // namespace moxel
