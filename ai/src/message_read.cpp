#include "ai/src/message_read.h"

#include <fmt/format.h>

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace moxel {

namespace {

std::string invalid_type(const JsonNode& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

struct Field {
    std::string_view key;
    bool required;
};

// Goes through an object's members in order: a member naming one of `fields` is handed to
// `read(index, value)`, a field's second member is an error, other members (and the tag, which
// the caller has read) are skipped. Then the first required field not seen, in declared order,
// is an error.
template <class ReadField>
Status read_record(const std::vector<JsonMember>& members, std::initializer_list<Field> fields,
                   std::string_view tag, ReadField&& read) {
    std::bitset<16> seen;
    for (const auto& member : members) {
        if (!tag.empty() && member.key == tag) continue;
        std::size_t index = 0;
        for (const auto& field : fields) {
            if (field.key == member.key) break;
            ++index;
        }
        if (index == fields.size()) continue;
        if (seen[index]) return fail(duplicate_field(member.key));
        seen[index] = true;
        if (auto status = read(index, member.value); !status) return status;
    }
    std::size_t index = 0;
    for (const auto& field : fields) {
        if (field.required && !seen[index]) return fail(missing_field(field.key));
        ++index;
    }
    return {};
}

// The tag of an internally tagged object: its value must name one of `variants`.
Result<std::size_t> read_tag(const JsonNode& object, std::string_view tag,
                             std::initializer_list<std::string_view> variants) {
    std::optional<std::size_t> found;
    for (const auto& member : object.members) {
        if (member.key != tag) continue;
        if (found) return fail(duplicate_field(tag));
        if (!member.value.is_string()) return fail(invalid_type(member.value, "variant identifier"));
        std::size_t index = 0;
        for (auto name : variants) {
            if (name == member.value.string) break;
            ++index;
        }
        if (index == variants.size()) {
            std::string expected;
            for (auto name : variants) {
                if (!expected.empty()) expected.append(", ");
                expected.append(fmt::format("`{}`", name));
            }
            return fail(fmt::format("unknown variant `{}`, expected one of {}", member.value.string, expected));
        }
        found = index;
    }
    if (!found) return fail(missing_field(tag));
    return *found;
}

Status read_text(const JsonNode& value, std::string& out) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    out = value.string;
    return {};
}

Status read_shared_text(const JsonNode& value, SharedText& out) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    out = SharedText(std::string_view(value.string));
    return {};
}

Status read_optional_text(const JsonNode& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    out = value.string;
    return {};
}

Status read_bool(const JsonNode& value, bool& out) {
    if (value.kind != JsonNode::Kind::Bool) return fail(invalid_type(value, "a boolean"));
    out = value.boolean;
    return {};
}

Status read_optional_bool(const JsonNode& value, std::optional<bool>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (value.kind != JsonNode::Kind::Bool) return fail(invalid_type(value, "a boolean"));
    out = value.boolean;
    return {};
}

Status read_i64(const JsonNode& value, std::int64_t& out) {
    if (value.kind == JsonNode::Kind::Negative) {
        out = value.negative_value;
        return {};
    }
    if (value.kind == JsonNode::Kind::Unsigned) {
        if (value.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("invalid value: integer `{}`, expected i64", value.unsigned_value));
        out = static_cast<std::int64_t>(value.unsigned_value);
        return {};
    }
    return fail(invalid_type(value, "i64"));
}

Status read_u64(const JsonNode& value, std::uint64_t& out) {
    if (value.kind == JsonNode::Kind::Unsigned) {
        out = value.unsigned_value;
        return {};
    }
    if (value.kind == JsonNode::Kind::Negative)
        return fail(fmt::format("invalid value: integer `{}`, expected u64", value.negative_value));
    return fail(invalid_type(value, "u64"));
}

Status read_f64(const JsonNode& value, double& out) {
    switch (value.kind) {
        case JsonNode::Kind::Unsigned: out = static_cast<double>(value.unsigned_value); return {};
        case JsonNode::Kind::Negative: out = static_cast<double>(value.negative_value); return {};
        case JsonNode::Kind::Float: out = value.float_value; return {};
        default: return fail(invalid_type(value, "f64"));
    }
}

Result<Cost> read_cost(const JsonNode& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct Cost"));
    Cost cost;
    auto status = read_record(value.members,
                              {{"input", true}, {"output", true}, {"cacheRead", true}, {"cacheWrite", true}, {"total", true}},
                              {}, [&](std::size_t index, const JsonNode& field) -> Status {
                                  double* targets[] = {&cost.input, &cost.output, &cost.cache_read, &cost.cache_write,
                                                       &cost.total};
                                  return read_f64(field, *targets[index]);
                              });
    if (!status) return fail(status.error());
    return cost;
}

Result<Usage> read_usage(const JsonNode& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct Usage"));
    Usage usage;
    auto status = read_record(value.members,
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
                                  return read_u64(field, *targets[index]);
                              });
    if (!status) return fail(status.error());
    return usage;
}

Status read_stop_reason(const JsonNode& value, StopReason& out) {
    if (!value.is_string()) return fail(invalid_type(value, "string or map"));
    auto reason = parse_stop_reason(value.string);
    if (!reason)
        return fail(fmt::format(
            "unknown variant `{}`, expected one of `stop`, `length`, `toolUse`, `error`, `aborted`", value.string));
    out = *reason;
    return {};
}

Result<AssistantMessageDiagnostic> read_diagnostic(const JsonNode& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct AssistantMessageDiagnostic"));
    AssistantMessageDiagnostic diagnostic;
    auto status = read_record(value.members, {{"message", true}, {"severity", false}}, {},
                              [&](std::size_t index, const JsonNode& field) -> Status {
                                  if (index == 0) return read_text(field, diagnostic.message);
                                  return read_optional_text(field, diagnostic.severity);
                              });
    if (!status) return fail(status.error());
    return diagnostic;
}

Status read_diagnostics(const JsonNode& value, std::optional<std::vector<AssistantMessageDiagnostic>>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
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
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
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
                                  return read_optional_text(field, text.text_signature);
                              });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(text));
}

Result<ContentBlock> read_thinking_block(const JsonNode& object) {
    ThinkingContent thinking;
    auto status = read_record(object.members, {{"thinking", true}, {"thinkingSignature", false}, {"redacted", false}},
                              "type", [&](std::size_t index, const JsonNode& field) -> Status {
                                  if (index == 0) return read_shared_text(field, thinking.thinking);
                                  if (index == 1) return read_optional_text(field, thinking.thinking_signature);
                                  return read_optional_bool(field, thinking.redacted);
                              });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(thinking));
}

Result<ContentBlock> read_image_block(const JsonNode& object) {
    ImageContent image;
    auto status = read_record(object.members, {{"data", true}, {"mimeType", true}}, "type",
                              [&](std::size_t index, const JsonNode& field) -> Status {
                                  return read_text(field, index == 0 ? image.data : image.mime_type);
                              });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(image));
}

Result<ContentBlock> read_tool_call_block(const JsonNode& object) {
    ToolCall call;
    auto status = read_record(object.members,
                              {{"id", true}, {"name", true}, {"arguments", true}, {"thoughtSignature", false}}, "type",
                              [&](std::size_t index, const JsonNode& field) -> Status {
                                  switch (index) {
                                      case 0: return read_text(field, call.id);
                                      case 1: return read_text(field, call.name);
                                      case 2: call.arguments = SharedJson(to_json(field)); return {};
                                      default: return read_optional_text(field, call.thought_signature);
                                  }
                              });
    if (!status) return fail(status.error());
    return ContentBlock(std::move(call));
}

Result<Message> read_user_message(const JsonNode& object) {
    UserMessage message;
    auto status = read_record(object.members, {{"content", true}, {"timestamp", true}}, "role",
                              [&](std::size_t index, const JsonNode& field) -> Status {
                                  if (index == 1) return read_i64(field, message.timestamp);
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
    auto status = read_record(object.members,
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
                                      case 0: return read_content_list(field, message.content);
                                      case 1: return read_text(field, message.api);
                                      case 2: return read_text(field, message.provider);
                                      case 3: return read_text(field, message.model);
                                      case 4: return read_optional_text(field, message.response_model);
                                      case 5: return read_optional_text(field, message.response_id);
                                      case 6: return read_diagnostics(field, message.diagnostics);
                                      case 7: {
                                          auto usage = read_usage(field);
                                          if (!usage) return fail(usage.error());
                                          message.usage = *usage;
                                          return {};
                                      }
                                      case 8: return read_stop_reason(field, message.stop_reason);
                                      case 9: return read_optional_text(field, message.error_message);
                                      default: return read_i64(field, message.timestamp);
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
                                      case 0: return read_text(field, message.tool_call_id);
                                      case 1: return read_text(field, message.tool_name);
                                      case 2: return read_content_list(field, message.content);
                                      case 3:
                                          if (field.is_null()) {
                                              message.details.reset();
                                          } else {
                                              message.details = to_json(field);
                                          }
                                          return {};
                                      case 4: return read_bool(field, message.is_error);
                                      default: return read_i64(field, message.timestamp);
                                  }
                              });
    if (!status) return fail(status.error());
    return Message(std::move(message));
}

}  // namespace

Result<ContentBlock> read_content_block(const JsonNode& value) {
    if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum ContentBlock"));
    auto variant = read_tag(value, "type", {"text", "thinking", "image", "toolCall"});
    if (!variant) return fail(variant.error());
    switch (*variant) {
        case 0: return read_text_block(value);
        case 1: return read_thinking_block(value);
        case 2: return read_image_block(value);
        default: return read_tool_call_block(value);
    }
}

Result<std::vector<ContentBlock>> user_message_content_reader(const JsonNode& value) {
    if (value.is_string()) return std::vector<ContentBlock>{ContentBlock::text(value.string)};
    std::vector<ContentBlock> blocks;
    if (value.is_array() && read_content_list(value, blocks)) return blocks;
    return fail("data did not match any variant of untagged enum StringOrBlocks");
}

Result<Message> deserialize_tagged(const JsonNode& value) {
    if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum Message"));
    auto variant = read_tag(value, "role", {"user", "assistant", "toolResult"});
    if (!variant) return fail(variant.error());
    switch (*variant) {
        case 0: return read_user_message(value);
        case 1: return read_assistant_message(value);
        default: return read_tool_result_message(value);
    }
}

Result<Message> deserialize_tagged(const Json& value) { return deserialize_tagged(json_node_from(value)); }

Result<Message> read_message_json(std::string_view text) {
    auto node = parse_json_node(text);
    if (!node) return fail(node.error());
    return deserialize_tagged(*node);
}

}  // namespace moxel
