#pragma once
// RPC mode: a line-based JSON command server on stdin and stdout for programs that drive the agent.
#include <filesystem>

#include "cli/src/args.h"
#include "cli/src/modes/rpc_server.h"

namespace moxel {

// Sets the mode up and serves stdin until it ends. Returns 1 when the setup fails (after its
// "init" failure response), 128 + the signal after SIGTERM or SIGHUP, else 0.
int run_rpc_mode(const CliArgs& args);

// The same with the working folder, the input and the output chosen by the caller; `terminate`
// stands for the termination signals.
int run_rpc_mode(const CliArgs& args, const std::filesystem::path& cwd, int input_fd,
                 RpcLineSink out, CancelToken terminate = {});

}  // namespace moxel
