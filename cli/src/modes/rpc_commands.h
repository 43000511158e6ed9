#pragma once
// Every RPC command but prompt and abort, which the loop runs itself.
#include "cli/src/modes/rpc_server.h"
#include "cli/src/modes/rpc_wire.h"

namespace moxel {

// The one response to the command. While a prompt runs, the idle-only commands are refused before
// any of their fields is read.
Json dispatch_rpc_command(RpcServer& server, const RpcCommand& command);

// Makes the model and level current: the configuration, the read tool's cell, a model-change
// entry in the session (a failed write is ignored) and a new agent with the same messages.
void rpc_switch_model(RpcServer& server, const Model& model, ThinkingLevel level);

}  // namespace moxel
