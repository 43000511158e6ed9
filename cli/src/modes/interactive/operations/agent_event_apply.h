#pragma once
// How each agent event changes the transcript and the usage totals while a turn streams.
#include "agent/src/agent_event.h"
#include "cli/src/modes/interactive/app.h"

namespace moxel {

void apply_agent_event(InteractiveApp& app, const AgentEvent& event);

// The output shown for a finished tool call.
ToolOutput tool_end_output(const AgentEvent& event, const ToolBlock& block);

}  // namespace moxel
