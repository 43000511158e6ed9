/*
 * Takes one tool call from the model's request to a tool-result message. execute_tool_call looks
 * up the tool, repairs and checks the arguments, asks the hooks and runs the tool; a refusal
 * before the run leaves through fail_tool_call. Both routes end in finish_tool_call, which builds
 * the message and emits the end event, so a call with an emitter gets one end event whatever its
 * outcome.
 */
#include "agent/src/tool_call.h"

#include "agent/src/validate_arguments.h"
#include "platform/src/terminal_safe_text.h"
#include "platform/src/utf8.h"

namespace moxel {

std::vector<ToolResultImage> collect_result_images(const std::vector<ContentBlock>& content) {
    std::vector<ToolResultImage> images;
    for (const auto& block : content)
        if (auto* image = block.as_image()) images.push_back({image->data, image->mime_type});
    return images;
}

ToolCallOutcome finish_tool_call(const EventEmitter& emitter, const std::string& id,
                                 const std::string& name, ToolResult outcome, bool is_error) {
    // Text, result and images are read first because content and details are moved into the
    // message below.
    std::string text = join_text_blocks(outcome.content);
    // Without details the event's result is the joined text: content "done x" gives the JSON
    // string "done x".
    Json result = outcome.details ? *outcome.details : Json(text);
    std::vector<ToolResultImage> images = collect_result_images(outcome.content);
    ToolCallOutcome finished;
    finished.message.tool_call_id = id;
    finished.message.tool_name = name;
    finished.message.content = std::move(outcome.content);
    finished.message.details = std::move(outcome.details);
    finished.message.is_error = is_error;
    finished.message.timestamp = now_millis();
    // An error drops the wish to terminate, whether it came from the tool or from a hook.
    finished.terminate = !is_error && outcome.terminate;
    if (emitter) {
        AgentEvent end = AgentEvent::tool_execution_end(
            id, name, std::move(result), std::move(text), is_error, std::move(images));
        // The result as it will join the context: a session records it as soon as it ends.
        end.message = Message(finished.message);
        emitter(std::move(end));
    }
    return finished;
}

ToolCallOutcome fail_tool_call(const EventEmitter& emitter, const std::string& id,
                               const std::string& name, std::string_view error_text) {
    return finish_tool_call(emitter, id, name,
                            ToolResult{error_text_content(error_text), std::nullopt, false}, true);
}

namespace {

// A name the model asked for, every control character in it shown as a symbol: the error that
// names it is shown in a terminal, which would take an escape sequence as a command and show the
// name of another tool.
std::string visible_tool_name(std::string_view name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        // Tab and newline get their symbols here, before append_control_symbol is asked: byte 9
        // becomes U+2409.
        if (name[at] == '\t' || name[at] == '\n') {
            append_utf8(shown, U'\u2400' + static_cast<unsigned char>(name[at++]));
        } else if (const std::size_t taken = append_control_symbol(shown, name, at)) {
            at += taken;
        } else {
            // Zero bytes taken means no control character starts here. The byte is copied as it
            // is, so a multi-byte letter passes through unchanged.
            shown.push_back(name[at++]);
        }
    }
    return shown;
}

}  // namespace

ToolCallOutcome execute_tool_call(const AgentConfig& config, const EventEmitter& emitter,
                                  ToolCallRequest call, CancelToken run_token) {
    ToolPtr tool = find_tool_by_name(config.tools, call.name);
    if (!tool)
        return fail_tool_call(emitter, call.id, call.name,
                              "Tool '" + visible_tool_name(call.name) + "' not found");

    Json schema = tool->parameters();
    // The hooks, the tool and its progress events see these coerced arguments, not the ones the
    // model sent.
    Json args = coerce_arguments(schema, tool->prepare_arguments(call.arguments));
    if (auto problem = validate_arguments(schema, args))
        return fail_tool_call(emitter, call.id, call.name,
                              "Invalid arguments for '" + call.name + "': " + *problem);

    // The first reason given ends the call, so the async hook is not asked once before_tool_call
    // has refused.
    for (const auto* hook : {&config.before_tool_call, &config.before_tool_call_async}) {
        if (!*hook) continue;
        if (auto reason = (*hook)(call.name, args))
            return fail_tool_call(emitter, call.id, call.name,
                                  "Tool '" + call.name + "' blocked: " + *reason);
    }

    ToolUpdateSink sink{call.id, call.name, args, emitter};
    ToolResult outcome;
    bool is_error = false;
    if (auto executed = tool->execute(call.id, args, run_token, sink)) {
        outcome = std::move(*executed);
    } else {
        outcome = ToolResult{error_text_content(executed.error()), std::nullopt, false};
        is_error = true;
    }

    // Also runs when the tool itself failed, but not for calls refused above. Fields the hook
    // leaves unset keep the tool's values, and is_error can be changed in either direction.
    if (config.after_tool_call) {
        if (auto changed = config.after_tool_call(call.name, args, outcome, is_error)) {
            if (changed->content) outcome.content = std::move(*changed->content);
            if (changed->details) outcome.details = std::move(*changed->details);
            if (changed->terminate) outcome.terminate = *changed->terminate;
            if (changed->is_error) is_error = *changed->is_error;
        }
    }
    return finish_tool_call(emitter, call.id, call.name, std::move(outcome), is_error);
}

}  // namespace moxel
