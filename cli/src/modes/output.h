#pragma once
// Standard output of the headless modes: whole lines. A reader that has gone away (a closed pipe)
// ends the process quietly, by SIGPIPE, as it ends any program of a pipeline; any other failed
// write ends it with "moxel: cannot write to stdout: {}" and exit code 1. Neither passes for
// success.
#include <functional>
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

// Where lines go: one whole line per call, without its line feed.
using LineSink = std::function<void(std::string_view line)>;

// A compact JSON text as one line to `sink`, the JSON and RPC modes' every line. The C1 controls
// (U+0080 to U+009F) are written as \u00XX escapes as well, so that a JSON line shown on a
// terminal cannot carry one either.
void write_json_line(std::string_view json, const LineSink& sink = write_stdout_line);
void print_json_line(const Json& value);

// A listener that writes each event of one agent as one JSON line to `sink`. It keeps the
// streaming message's JSON from one event to the next (AgentEventJsonWriter), so each agent needs
// its own.
AgentListener json_event_printer(LineSink sink = write_stdout_line);
void subscribe_json_printer(Agent& agent);

}  // namespace moxel
