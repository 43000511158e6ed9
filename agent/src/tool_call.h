#pragma once
// Running one tool call: find the tool, prepare, coerce and validate the arguments, ask the hooks,
// execute, and turn the outcome into a tool-result message.
#include "agent/src/agent.h"

namespace moxel {

struct ToolCallRequest {
    std::string id;
    std::string name;
    Json arguments;
};

struct ToolCallOutcome {
    ToolResultMessage message;
    bool terminate = false;
};

// Never fails: every failure becomes an error result.
ToolCallOutcome execute_tool_call(const AgentConfig& config, const EventEmitter& emitter,
                                  ToolCallRequest call, CancelToken run_token);

// Emits tool_execution_end and builds the result message.
ToolCallOutcome finish_tool_call(const EventEmitter& emitter, const std::string& id,
                                 const std::string& name, ToolResult outcome, bool is_error);

// Builds the error outcome of a call that never ran.
ToolCallOutcome fail_tool_call(const EventEmitter& emitter, const std::string& id,
                               const std::string& name, std::string_view error_text);

std::vector<ToolResultImage> collect_result_images(const std::vector<ContentBlock>& content);

}  // namespace moxel
