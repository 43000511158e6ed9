#include "ai/src/message_read.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "platform/src/json_fields.h"

namespace moxel {

namespace {

Status read_shared_text(const JsonNode& value, SharedText& out) {
    if (!value.is_string()) return fail(invalid_type_error(value, "a string"));
    out = SharedText(std::string_view(value.string));
    return {};
}

Result<Cost> read_cost(const JsonNode& value) {
    if (!value.is_object()) return fail(invalid_type_error(value, "struct Cost"));
    Cost cost;
    auto status = read_record(value.members,
                              {{"input", true},
                               {"output", true},
                               {"cacheRead", true},
                               {"cacheWrite", true},
                               {"total", true}},
                              {}, [&](std::size_t index, const JsonNode& field) -> Status {
                                  double* targets[] = {&cost.input, &cost.output, &cost.cache_read,
                                                       &cost.cache_write, &cost.total};
                                  return read_f64_value(field, *targets[index]);
                              });
    if (!status) return fail(status.error());
    return cost;
}

Result<Usage> read_usage(const JsonNode& value) {
    if (!value.is_object()) return fail(invalid_type_error(value, "struct Usage"));
    Usage usage;
    auto status =
        read_record(value.members,
                    {{"input", true},
                     {"output", true},
                     {"cacheRead", true},
                     {"cacheWrite", true},
                     {"totalTokens", true},
                     {"cost", true}},
                    {}, [&](std::size_t index, const JsonNode& field) -> Status {
                        if (index == 5) {
                            auto cost = read_cost(field);
                            if (!cost) return fail(cost.error());
                            usage.cost = *cost;
                            return {};
                        }
                        std::uint64_t* targets[] = {&usage.input, &usage.output, &usage.cache_read,
                                                    &usage.cache_write, &usage.total_tokens};
                        return read_u64_value(field, *targets[index]);
                    });
    if (!status) return fail(status.error());
    return usage;
}

Status read_stop_reason(const JsonNode& value, StopReason& out) {
    if (!value.is_string()) return fail(invalid_type_error(value, "string or map"));
    auto reason = parse_stop_reason(value.string);
    if (!reason)
        return fail(fmt::format(
            "unknown variant `{}`, expected one of `stop`, `length`, `toolUse`, `error`, `aborted`",
            value.string));
    out = *reason;
    return {};
}

Result<AssistantMessageDiagnostic> read_diagnostic(const JsonNode& value) {
    if (!value.is_object())
        return fail(invalid_type_error(value, "struct AssistantMessageDiagnostic"));
    AssistantMessageDiagnostic diagnostic;
    auto status = read_record(value.members, {{"message", true}, {"severity", false}}, {},
                              [&](std::size_t index, const JsonNode& field) -> Status {
                                  if (index == 0) return read_text_value(field, diagnostic.message);
                                  return read_optional_text_value(field, diagnostic.severity);
                              });
    if (!status) return fail(status.error());
    return diagnostic;
}

Status read_diagnostics(const JsonNode& value,
                        std::optional<std::vector<AssistantMessageDiagnostic>>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_array()) return fail(invalid_type_error(value, "a sequence"));
    std::vector<AssistantMessageDiagnostic> diagnostics;
    diagnostics.reserve(value.items.size());
    for (const auto& item : value.items) {
        auto diagnostic = read_diagnostic(item);
        if (!diagnostic) return fail(diagnostic.error());
        diagnostics.push_back(std::move(*diagnostic));
    }
    out = std::move(diagnostics);
    return {};
}

Status read_content_list(const JsonNode& value, std::vector<ContentBlock>& out) {
    if (!value.is_array()) return fail(invalid_type_error(value, "a sequence"));
    out.clear();
    out.reserve(value.items.size());
    for (const auto& item : value.items) {
        auto block = read_content_block(item);
        if (!block) return fail(block.error());
        out.push_back(std::move(*block));
    }
    return {};
}

Result<ContentBlock> read_text_block(const JsonNode& object) {
    TextContent text;
    auto status = read_record(object.members, {{"text", true}, {"textSignature", false}}, "type",
                              [&](std::size_t index, const JsonNode& field) -> Status {
                                  if (index == 0) return read_shared_text(field, text.text);
                                  return read_optional_text_value(field, text.text_signature);
                              });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(text));
}

Result<ContentBlock> read_thinking_block(const JsonNode& object) {
    ThinkingContent thinking;
    auto status = read_record(
        object.members, {{"thinking", true}, {"thinkingSignature", false}, {"redacted", false}},
        "type", [&](std::size_t index, const JsonNode& field) -> Status {
            if (index == 0) return read_shared_text(field, thinking.thinking);
            if (index == 1) return read_optional_text_value(field, thinking.thinking_signature);
            return read_optional_bool_value(field, thinking.redacted);
        });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(thinking));
}

Result<ContentBlock> read_image_block(const JsonNode& object) {
    ImageContent image;
    auto status =
        read_record(object.members, {{"data", true}, {"mimeType", true}}, "type",
                    [&](std::size_t index, const JsonNode& field) -> Status {
                        return read_text_value(field, index == 0 ? image.data : image.mime_type);
                    });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(image));
}

Result<ContentBlock> read_tool_call_block(const JsonNode& object) {
    ToolCall call;
    auto status = read_record(
        object.members,
        {{"id", true}, {"name", true}, {"arguments", true}, {"thoughtSignature", false}}, "type",
        [&](std::size_t index, const JsonNode& field) -> Status {
            switch (index) {
                case 0:
                    return read_text_value(field, call.id);
                case 1:
                    return read_text_value(field, call.name);
                case 2:
                    call.arguments = SharedJson(to_json(field));
                    return {};
                default:
                    return read_optional_text_value(field, call.thought_signature);
            }
        });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(call));
}

Result<Message> read_user_message(const JsonNode& object) {
    UserMessage message;
    auto status = read_record(object.members, {{"content", true}, {"timestamp", true}}, "role",
                              [&](std::size_t index, const JsonNode& field) -> Status {
                                  if (index == 1) return read_i64_value(field, message.timestamp);
                                  auto content = user_message_content_reader(field);
                                  if (!content) return fail(content.error());
                                  message.content = std::move(*content);
                                  return {};
                              });
    if (!status) return fail(status.error());
    return Message(std::move(message));
}

Result<Message> read_assistant_message(const JsonNode& object) {
    AssistantMessage message;
    auto status =
        read_record(object.members,
                    {{"content", true},
                     {"api", true},
                     {"provider", true},
                     {"model", true},
                     {"responseModel", false},
                     {"responseId", false},
                     {"diagnostics", false},
                     {"usage", true},
                     {"stopReason", true},
                     {"errorMessage", false},
                     {"timestamp", true}},
                    "role", [&](std::size_t index, const JsonNode& field) -> Status {
                        switch (index) {
                            case 0:
                                return read_content_list(field, message.content);
                            case 1:
                                return read_text_value(field, message.api);
                            case 2:
                                return read_text_value(field, message.provider);
                            case 3:
                                return read_text_value(field, message.model);
                            case 4:
                                return read_optional_text_value(field, message.response_model);
                            case 5:
                                return read_optional_text_value(field, message.response_id);
                            case 6:
                                return read_diagnostics(field, message.diagnostics);
                            case 7: {
                                auto usage = read_usage(field);
                                if (!usage) return fail(usage.error());
                                message.usage = *usage;
                                return {};
                            }
                            case 8:
                                return read_stop_reason(field, message.stop_reason);
                            case 9:
                                return read_optional_text_value(field, message.error_message);
                            default:
                                return read_i64_value(field, message.timestamp);
                        }
                    });
    if (!status) return fail(status.error());
    return Message(std::move(message));
}

Result<Message> read_tool_result_message(const JsonNode& object) {
    ToolResultMessage message;
    auto status = read_record(object.members,
                              {{"toolCallId", true},
                               {"toolName", true},
                               {"content", true},
                               {"details", false},
                               {"isError", true},
                               {"timestamp", true}},
                              "role", [&](std::size_t index, const JsonNode& field) -> Status {
                                  switch (index) {
                                      case 0:
                                          return read_text_value(field, message.tool_call_id);
                                      case 1:
                                          return read_text_value(field, message.tool_name);
                                      case 2:
                                          return read_content_list(field, message.content);
                                      case 3:
                                          if (field.is_null()) {
                                              message.details.reset();
                                          } else {
                                              message.details = to_json(field);
                                          }
                                          return {};
                                      case 4:
                                          return read_bool_value(field, message.is_error);
                                      default:
                                          return read_i64_value(field, message.timestamp);
                                  }
                              });
    if (!status) return fail(status.error());
    return Message(std::move(message));
}

}  // namespace

Result<ContentBlock> read_content_block(const JsonNode& value) {
    if (!value.is_object())
        return fail(invalid_type_error(value, "internally tagged enum ContentBlock"));
    auto variant = read_variant_tag(value, "type", {"text", "thinking", "image", "toolCall"});
    if (!variant) return fail(variant.error());
    switch (*variant) {
        case 0:
            return read_text_block(value);
        case 1:
            return read_thinking_block(value);
        case 2:
            return read_image_block(value);
        default:
            return read_tool_call_block(value);
    }
}

Result<std::vector<ContentBlock>> user_message_content_reader(const JsonNode& value) {
    if (value.is_string()) return std::vector<ContentBlock>{ContentBlock::text(value.string)};
    std::vector<ContentBlock> blocks;
    if (value.is_array() && read_content_list(value, blocks)) return blocks;
    return fail("data did not match any variant of untagged enum StringOrBlocks");
}

Result<Message> deserialize_tagged(const JsonNode& value) {
    if (!value.is_object())
        return fail(invalid_type_error(value, "internally tagged enum Message"));
    auto variant = read_variant_tag(value, "role", {"user", "assistant", "toolResult"});
    if (!variant) return fail(variant.error());
    switch (*variant) {
        case 0:
            return read_user_message(value);
        case 1:
            return read_assistant_message(value);
        default:
            return read_tool_result_message(value);
    }
}

Result<Message> deserialize_tagged(const Json& value) {
    return deserialize_tagged(json_node_from(value));
}

Result<Message> read_message_json(std::string_view text) {
    auto node = parse_json_node(text);
    if (!node) return fail(node.error());
    return deserialize_tagged(*node);
}

}  // namespace moxel
