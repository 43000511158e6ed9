#pragma once
// Standard output of the headless modes: whole lines, and a reader that has gone away (a closed
// pipe) ends the process quietly instead of killing it with SIGPIPE. Any other failed write ends
// it with "moxel: cannot write to stdout: {}" and exit code 1.
#include <string_view>

#include "agent/src/agent.h"
#include "platform/src/json.h"

namespace moxel {

// Writes the text and a line feed in one piece.
void write_stdout_line(std::string_view text);
// Compact JSON and a line feed.
void print_json_line(const Json& value);

// Writes each agent event as one JSON line.
void json_event_printer(const AgentEvent& event);
void subscribe_json_printer(Agent& agent);

}  // namespace moxel
