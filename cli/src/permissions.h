#pragma once
// The bash permission gate: refuses a few catastrophic shell commands, and every command that
// contains one of the user's `denyBash` patterns, before the bash tool runs them. It recognises
// fixed textual forms only; it is no sandbox.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent.h"
#include "platform/src/json.h"

namespace moxel {

// The reason to refuse a call of the tool "bash" with these arguments, or nothing to allow it.
// Other tools always pass.
std::optional<std::string> check_bash_command(std::string_view tool_name, const Json& args,
                                              const std::vector<std::string>& deny_patterns);

// The before_tool_call hook that applies check_bash_command with its own copy of the patterns.
BeforeToolCallHook bash_permission_gate(std::vector<std::string> deny_patterns);

}  // namespace moxel
