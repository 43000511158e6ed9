#pragma once
#include "cli/src/args.h"

namespace moxel {

// One prompt without a user interface: the final text on stdout (text mode) or a session header
// and one JSON line per agent event (JSON mode). Returns the exit code.
int run_print_mode(const CliArgs& args, bool json);

}  // namespace moxel
