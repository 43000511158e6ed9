/*
 * Builds message records and content blocks from a parsed JSON tree. Text is parsed into a node
 * first; the node's "role" then picks a reader from kMessageKinds, and each content block's "type"
 * picks one from kBlockKinds in the same way. The chosen reader fills a local record through a
 * table of fields, and record_or_error turns that record into the variant or drops it. The
 * functions here hand a nested error up as it is, except for a user message's content, where one
 * fixed text replaces it. No state is shared between calls.
 */
#include "ai/src/message_read.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/src/json_fields.h"

namespace moxel {

namespace {

// An empty string is accepted; on a value of another type, out keeps what it held.
Status read_shared_text(const JsonNode& value, SharedText& out) {
    if (!value.is_string()) return fail(invalid_type_error(value, "a string"));
    out = SharedText(std::string_view(value.string));
    return {};
}

// A field read by one of the readers below, which the shared table readers do not know.
template <class T>
FieldReader field_read_by(std::string_view key, bool required, Status (*read)(const JsonNode&, T&),
                          T& target) {
    // The reader holds a reference to target, so it must not outlive the record it fills. The
    // callers keep to this by building the table inside the read_fields call, on a record that is
    // local or passed in by reference.
    return {key, required, [read, &target](const JsonNode& value) { return read(value, target); }};
}

// The total is taken as given and not compared with the sum of the four parts.
Status read_cost(const JsonNode& value, Cost& cost) {
    if (!value.is_object()) return fail(invalid_type_error(value, "struct Cost"));
    return read_fields(
        value.members,
        {required_field("input", cost.input), required_field("output", cost.output),
         required_field("cacheRead", cost.cache_read),
         required_field("cacheWrite", cost.cache_write), required_field("total", cost.total)});
}

// Usage holds a nested record, so cost goes through field_read_by with read_cost. If one of the
// inner fields fails, usage may be partly filled; the message reader then drops the whole message.
Status read_usage(const JsonNode& value, Usage& usage) {
    if (!value.is_object()) return fail(invalid_type_error(value, "struct Usage"));
    return read_fields(value.members, {required_field("input", usage.input),
                                       required_field("output", usage.output),
                                       required_field("cacheRead", usage.cache_read),
                                       required_field("cacheWrite", usage.cache_write),
                                       required_field("totalTokens", usage.total_tokens),
                                       field_read_by("cost", true, read_cost, usage.cost)});
}

Status read_stop_reason(const JsonNode& value, StopReason& out) {
    if (!value.is_string()) return fail(invalid_type_error(value, "string or map"));
    auto reason = parse_stop_reason(value.string);
    // The names in this text are written out by hand, apart from parse_stop_reason, so a new stop
    // reason has to be added in both places.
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
    auto status = read_fields(value.members, {required_field("message", diagnostic.message),
                                              optional_field("severity", diagnostic.severity)});
    if (!status) return fail(status.error());
    return diagnostic;
}

// Keeps null and an empty list apart: null gives nullopt, while [] gives a list that is present
// and has no entries.
Status read_diagnostics(const JsonNode& value,
                        std::optional<std::vector<AssistantMessageDiagnostic>>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_array()) return fail(invalid_type_error(value, "a sequence"));
    // Collected aside, so that out is replaced only after every entry was read; one bad entry
    // fails the whole list.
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

// Fills out in place, unlike read_diagnostics: if the third of three items is bad, out is left
// with the first two. Callers must therefore discard out on failure, as
// user_message_content_reader and record_or_error do.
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

// Adapts user_message_content_reader, which returns its list, to the form field_read_by needs: a
// Status and a target to fill.
Status read_user_content(const JsonNode& value, std::vector<ContentBlock>& out) {
    auto content = user_message_content_reader(value);
    if (!content) return fail(content.error());
    out = std::move(*content);
    return {};
}

// Has no type check and returns no error, so arguments may be any JSON value, not just an object.
// A tool call can fail on this field only by lacking it.
Status read_arguments(const JsonNode& value, SharedJson& out) {
    out = SharedJson(to_json(value));
    return {};
}

// A null is stored as no value, not as a JSON null, so code that uses details has one empty case
// to handle.
Status read_details(const JsonNode& value, std::optional<Json>& out) {
    if (value.is_null()) {
        out.reset();
    } else {
        out = to_json(value);
    }
    return {};
}

// The record as the variant it belongs to, or the error that reading it gave.
template <class Variant, class Record>
Result<Variant> record_or_error(Record value, Status status) {
    // After a failed read the record may be half filled. It is dropped here, which keeps partial
    // records from reaching a caller.
    if (!status) return fail(std::move(status.error()));
    return Variant(std::move(value));
}

// The last argument names the tag key that read_content_block has already used to choose this
// reader. The read stands in a statement of its own because it must fill the record before the
// record is moved; as arguments of one call, the two would have no fixed order.
Result<ContentBlock> read_text_block(const JsonNode& object) {
    TextContent text;
    auto status = read_fields(object.members,
                              {field_read_by("text", true, read_shared_text, text.text),
                               optional_field("textSignature", text.text_signature)},
                              "type");
    return record_or_error<ContentBlock>(std::move(text), std::move(status));
}

// The thinking text is required even when redacted is set, so such a block has to carry at least
// an empty string.
Result<ContentBlock> read_thinking_block(const JsonNode& object) {
    ThinkingContent thinking;
    auto status = read_fields(object.members,
                              {field_read_by("thinking", true, read_shared_text, thinking.thinking),
                               optional_field("thinkingSignature", thinking.thinking_signature),
                               optional_field("redacted", thinking.redacted)},
                              "type");
    return record_or_error<ContentBlock>(std::move(thinking), std::move(status));
}

// Nothing here decodes the data or compares it with the MIME type.
Result<ContentBlock> read_image_block(const JsonNode& object) {
    ImageContent image;
    auto status = read_fields(
        object.members,
        {required_field("data", image.data), required_field("mimeType", image.mime_type)}, "type");
    return record_or_error<ContentBlock>(std::move(image), std::move(status));
}

Result<ContentBlock> read_tool_call_block(const JsonNode& object) {
    ToolCall call;
    auto status = read_fields(object.members,
                              {required_field("id", call.id), required_field("name", call.name),
                               field_read_by("arguments", true, read_arguments, call.arguments),
                               optional_field("thoughtSignature", call.thought_signature)},
                              "type");
    return record_or_error<ContentBlock>(std::move(call), std::move(status));
}

// The one message kind whose content may also be a plain string; the other two use
// read_content_list and so need an array.
Result<Message> read_user_message(const JsonNode& object) {
    UserMessage message;
    auto status = read_fields(object.members,
                              {field_read_by("content", true, read_user_content, message.content),
                               required_field("timestamp", message.timestamp)},
                              "role");
    return record_or_error<Message>(std::move(message), std::move(status));
}

// Usage and stopReason are required even when the turn ended in an error. Diagnostics has a reader
// of its own, and its false flag allows the key to be left out.
Result<Message> read_assistant_message(const JsonNode& object) {
    AssistantMessage message;
    auto status = read_fields(
        object.members,
        {field_read_by("content", true, read_content_list, message.content),
         required_field("api", message.api), required_field("provider", message.provider),
         required_field("model", message.model),
         optional_field("responseModel", message.response_model),
         optional_field("responseId", message.response_id),
         field_read_by("diagnostics", false, read_diagnostics, message.diagnostics),
         field_read_by("usage", true, read_usage, message.usage),
         field_read_by("stopReason", true, read_stop_reason, message.stop_reason),
         optional_field("errorMessage", message.error_message),
         required_field("timestamp", message.timestamp)},
        "role");
    return record_or_error<Message>(std::move(message), std::move(status));
}

// Only details may be left out; isError must be written even when it is false.
Result<Message> read_tool_result_message(const JsonNode& object) {
    ToolResultMessage message;
    auto status = read_fields(object.members,
                              {required_field("toolCallId", message.tool_call_id),
                               required_field("toolName", message.tool_name),
                               field_read_by("content", true, read_content_list, message.content),
                               field_read_by("details", false, read_details, message.details),
                               required_field("isError", message.is_error),
                               required_field("timestamp", message.timestamp)},
                              "role");
    return record_or_error<Message>(std::move(message), std::move(status));
}

// Each kind by its tag; the order gives the order of the "expected one of" list.
struct BlockKind {
    std::string_view name;
    // Gets the whole object, tag included, because the tag stands among the fields and not around
    // them.
    Result<ContentBlock> (*read)(const JsonNode& object);
};
// The array size has to match the entries: a larger size would leave a last slot with an empty
// name and a null read pointer.
constexpr std::array<BlockKind, 4> kBlockKinds = {{
    {"text", read_text_block},
    {"thinking", read_thinking_block},
    {"image", read_image_block},
    {"toolCall", read_tool_call_block},
}};

struct MessageKind {
    std::string_view name;
    Result<Message> (*read)(const JsonNode& object);
};
// A new role needs a reader above, an entry here and a larger array size.
constexpr std::array<MessageKind, 3> kMessageKinds = {{
    {"user", read_user_message},
    {"assistant", read_assistant_message},
    {"toolResult", read_tool_result_message},
}};

}  // namespace

// Checks for an object before the tag is looked up, so a number or a list is reported as a wrong
// type and not as a missing tag.
Result<ContentBlock> read_content_block(const JsonNode& value) {
    if (!value.is_object())
        return fail(invalid_type_error(value, "internally tagged enum ContentBlock"));
    auto kind = read_variant(value, "type", kBlockKinds);
    if (!kind) return fail(kind.error());
    return (*kind)->read(value);
}

Result<std::vector<ContentBlock>> user_message_content_reader(const JsonNode& value) {
    // A string gives exactly one text block, even when it is empty, whereas an empty array gives a
    // list without blocks.
    if (value.is_string()) return std::vector<ContentBlock>{ContentBlock::text(value.string)};
    std::vector<ContentBlock> blocks;
    // The inner error is dropped on purpose of the fixed text: a list holding one bad block and a
    // bare number such as 42 both fail with the same message.
    if (value.is_array() && read_content_list(value, blocks)) return blocks;
    return fail("data did not match any variant of untagged enum StringOrBlocks");
}

Result<Message> deserialize_tagged(const JsonNode& value) {
    if (!value.is_object())
        return fail(invalid_type_error(value, "internally tagged enum Message"));
    auto kind = read_variant(value, "role", kMessageKinds);
    if (!kind) return fail(kind.error());
    return (*kind)->read(value);
}

Result<Message> deserialize_tagged(const Json& value) {
    // Converting to a node first lets both forms share one set of readers and error texts. The
    // node is a temporary, so the records must own what they take from it.
    return deserialize_tagged(json_node_from(value));
}

Result<Message> read_message_json(std::string_view text) {
    auto node = parse_json_node(text);
    if (!node) return fail(node.error());
    return deserialize_tagged(*node);
}

}  // namespace moxel
