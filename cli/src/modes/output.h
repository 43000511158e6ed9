#pragma once
// Standard output of the headless modes: whole lines. A reader that has gone away (a closed pipe)
// ends the process quietly, by SIGPIPE, as it ends any program of a pipeline; any other failed
// write ends it with "moxel: cannot write to stdout: {}" and exit code 1. Neither passes for
// success.
#include <string>
#include <string_view>

#include "agent/src/agent.h"
#include "platform/src/json.h"

namespace moxel {

// Text from outside (a model's answer, a server's error body, a model's name) as it may be
// written to the file descriptor `fd`: on a terminal every control but line feed and TAB becomes
// a visible symbol, since an escape sequence would act there as a command (a clipboard write, a
// screen reset, a query whose reply the terminal types); into a pipe or a file the bytes
// unchanged, as scripts read them.
std::string outside_text_for(int fd, std::string_view text);

// Writes the text and a line feed in one piece.
void write_stdout_line(std::string_view text);
// Compact JSON and a line feed. The C1 controls (U+0080 to U+009F) are written as \u00XX escapes
// as well, so that a JSON line shown on a terminal cannot carry one either.
void print_json_line(const Json& value);

// Writes each agent event as one JSON line.
void json_event_printer(const AgentEvent& event);
void subscribe_json_printer(Agent& agent);

}  // namespace moxel
