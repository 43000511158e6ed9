#pragma once
// The start-up of the interactive mode: the shared set-up, the terminal checks, the session and
// its replayed history, the app, then the loop between raw mode and its restore.
#include <string_view>

#include "cli/src/args.h"

namespace moxel {

// Where the log lines go while the app has the terminal, in the configuration folder.
inline constexpr std::string_view interactive_log_file_name = "moxel.log";

// Returns the exit code. Failures before raw mode are written to stderr.
int run_interactive_mode(const CliArgs& args);

}  // namespace moxel
