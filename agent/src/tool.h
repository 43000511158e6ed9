#pragma once
// The interface of every tool the model can call: built-in tools, plugin tools and MCP tools.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent_event.h"
#include "ai/src/message.h"
#include "ai/src/stream_request.h"
#include "platform/src/cancel.h"
#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

// The successful outcome of a tool call. A failed call is an error text instead.
struct ToolResult {
    std::vector<ContentBlock> content;
    std::optional<Json> details;
    bool terminate = false;
};

// Handed to `execute` for progress reports; valid only during the call.
struct ToolUpdateSink {
    std::string tool_call_id;
    std::string tool_name;
    Json args;
    EventEmitter emitter;

    // Emits a tool_execution_update carrying `partial_result`.
    void update(Json partial_result) const {
        if (emitter)
            emitter(AgentEvent::tool_execution_update(tool_call_id, tool_name, args,
                                                      std::move(partial_result)));
    }
};

class Tool {
  public:
    virtual ~Tool() = default;

    virtual std::string_view name() const = 0;
    virtual std::string_view description() const = 0;
    // The JSON Schema of the arguments.
    virtual Json parameters() const = 0;
    virtual std::string label() const { return std::string(name()); }
    // Lines the system prompt adds to its guidelines.
    virtual std::vector<std::string> prompt_guidelines() const { return {}; }
    // True makes every batch holding a call of this tool run one call at a time.
    virtual bool requires_sequential() const { return false; }
    virtual Json prepare_arguments(Json arguments) const { return arguments; }
    // The file a call with these arguments reads or changes, as a key that names it however its
    // path is spelt; none for a call that works on no single file. Calls of one concurrent batch
    // with the same key run one after the other in call order.
    virtual std::optional<std::string> file_key(const Json& /*arguments*/) const {
        return std::nullopt;
    }
    // Runs the call on the calling thread; must return soon after `cancel` fires.
    virtual Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                                       CancelToken cancel, const ToolUpdateSink& sink) const = 0;

    ToolDefinition definition() const {
        return {std::string(name()), std::string(description()), parameters()};
    }
};

// Tools are shared, read-only objects.
using ToolPtr = std::shared_ptr<const Tool>;

// A content list of one text block holding `text`.
inline std::vector<ContentBlock> error_text_content(std::string_view text) {
    return {ContentBlock::text(text)};
}

}  // namespace moxel
