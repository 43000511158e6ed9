#pragma once
// Adapting a conversation to the model it is sent to: images the model cannot take, reasoning
// and signatures only their producer understands, tool-call ids of other providers, failed turns,
// and tool calls that never got a result.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/src/message.h"
#include "ai/src/model.h"
#include "platform/src/result.h"

namespace moxel {

inline constexpr std::string_view kImageOmitted = "(image omitted: model does not support images)";
inline constexpr std::string_view kToolImageOmitted =
    "(tool image omitted: model does not support images)";

// Reshapes the id of a tool call that another model made into one the target API accepts.
using ToolCallIdNormaliser = std::function<std::string(std::string_view id)>;

// For APIs that take any id.
std::string unchanged_tool_call_id(std::string_view id);

// A new list; the given messages are not changed.
std::vector<Message> transform_messages_for_model(
    const std::vector<Message>& messages, const Model& model,
    const ToolCallIdNormaliser& normalise_tool_call_id);

using PendingToolCalls = std::vector<std::pair<std::string, std::string>>;  // (id, name)

// Appends a "No result provided" error result for each pending call not yet answered, then
// empties both lists.
void insert_orphan_tool_results(std::vector<Message>& out, PendingToolCalls& pending,
                                std::set<std::string>& answered);

std::vector<ContentBlock> replace_images_with_placeholder(const std::vector<ContentBlock>& content,
                                                          std::string_view placeholder);

// The texts of all text blocks, in order.
std::vector<std::string_view> collect_text_parts(const std::vector<ContentBlock>& content);

// Compact JSON text of a value (tool-call arguments sent as a string).
Result<std::string> json_to_string(const Json& value);

// Whether an assistant message was produced by exactly this model.
bool is_from_model(const AssistantMessage& message, const Model& model);

}  // namespace moxel
