#pragma once
#include "agent/src/agent.h"

namespace moxel {

// The text a cut-off tool call gets instead of running: its arguments were repaired from a
// truncated stream, and a write or edit of a truncated text would damage the user's file.
inline constexpr std::string_view kCutOffToolCallError =
    "Tool call arguments were cut off by the output limit; nothing was executed";

// One run of the agent: turns until no tool call or queued message is left, a hook stops it, or
// `cancel` (or the Agent's abort token) fires. Returns the newest assistant message of the context.
AssistantMessage run_agent_loop(Agent& agent, CancelToken cancel);

}  // namespace moxel
