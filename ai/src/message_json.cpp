/*
 * Turns messages, content blocks and usage into JSON in two ways: as compact text appended to a
 * string, and as a Json value tree. On the text path, JsonObjectWriter objects share one output
 * buffer; a nested object gets its own writer on the same string, so output order is simply call
 * order. Each writer must be closed after its last field and before its parent goes on, because
 * nothing closes it automatically. The value path builds the same keys separately, so a field
 * added to one path has to be added to the other. Optional fields that are unset leave out their
 * key in both.
 */
#include "ai/src/message_json.h"

#include <cmath>

namespace moxel {

// The returned reference is the whole output buffer, not a slot for the value, so exactly one
// value must be appended before the next call. Writing 1 for "a" and then calling this with "b"
// leaves {"a":1,"b": in a buffer that began empty.
std::string& JsonObjectWriter::field(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    write_json_string(out_, key);
    out_.push_back(':');
    return out_;
}

namespace {

void write_optional_str(JsonObjectWriter& w, std::string_view key,
                        const std::optional<std::string>& value) {
    // Only an unset optional drops the key; a set but empty string is still written as "".
    if (value) json_write_str_field(w, key, *value);
}

void write_cost(const Cost& cost, std::string& out) {
    JsonObjectWriter w(out);
    write_json_double(w.field("input"), cost.input);
    write_json_double(w.field("output"), cost.output);
    write_json_double(w.field("cacheRead"), cost.cache_read);
    write_json_double(w.field("cacheWrite"), cost.cache_write);
    write_json_double(w.field("total"), cost.total);
    w.close();
}

// Writes the blocks and the commas between them without brackets, which callers add. An empty list
// therefore appends nothing.
void write_blocks_of(const std::vector<ContentBlock>& content, std::string& out) {
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (i) out.push_back(',');
        serialize_json(content[i], out);
    }
}

// Writes the fields into an object that the caller has opened and will close, which lets the same
// body serve with or without a "role" in front. The callback receives the full buffer, already
// ending in "[", and must only append: blocks separated by commas, or nothing for an empty list.
void write_assistant_fields(JsonObjectWriter& w, const AssistantMessage& m,
                            const std::function<void(std::string&)>& write_content_blocks) {
    std::string& content = w.field("content");
    content.push_back('[');
    write_content_blocks(content);
    content.push_back(']');
    json_write_str_field(w, "api", m.api);
    json_write_str_field(w, "provider", m.provider);
    json_write_str_field(w, "model", m.model);
    write_optional_str(w, "responseModel", m.response_model);
    write_optional_str(w, "responseId", m.response_id);
    // Unset diagnostics leave the key out, while a set but empty list is written as [].
    if (m.diagnostics) {
        std::string& out = w.field("diagnostics");
        out.push_back('[');
        for (std::size_t i = 0; i < m.diagnostics->size(); ++i) {
            if (i) out.push_back(',');
            // A fresh writer per entry starts its own comma tracking; it must be closed before the
            // next entry's comma is pushed to the shared buffer.
            JsonObjectWriter d(out);
            json_write_str_field(d, "message", (*m.diagnostics)[i].message);
            write_optional_str(d, "severity", (*m.diagnostics)[i].severity);
            d.close();
        }
        out.push_back(']');
    }
    // The argument is evaluated before the call, so the comma and key are in the buffer before the
    // usage object opens.
    serialize_usage(m.usage, w.field("usage"));
    json_write_str_field(w, "stopReason", stop_reason_name(m.stop_reason));
    write_optional_str(w, "errorMessage", m.error_message);
    json_write_timestamp_field(w, m.timestamp);
}

void write_assistant_fields(JsonObjectWriter& w, const AssistantMessage& m) {
    write_assistant_fields(w, m, [&](std::string& out) { write_blocks_of(m.content, out); });
}

void write_tool_result_fields(JsonObjectWriter& w, const ToolResultMessage& m) {
    json_write_str_field(w, "toolCallId", m.tool_call_id);
    json_write_str_field(w, "toolName", m.tool_name);
    json_write_content_field(w, m.content);
    // Details that are set but hold a JSON null still produce the key; only an unset optional
    // omits it.
    if (m.details) json_write_details_field(w, *m.details);
    json_write_bool_field(w, m.is_error);
    json_write_timestamp_field(w, m.timestamp);
}

// JSON has no notation for NaN or infinity, so such a cost becomes null and the key stays present.
Json cost_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

void serialize_usage(const Usage& usage, std::string& out) {
    JsonObjectWriter w(out);
    json_write_u64_field(w, "input", usage.input);
    json_write_u64_field(w, "output", usage.output);
    json_write_u64_field(w, "cacheRead", usage.cache_read);
    json_write_u64_field(w, "cacheWrite", usage.cache_write);
    json_write_u64_field(w, "totalTokens", usage.total_tokens);
    write_cost(usage.cost, w.field("cost"));
    w.close();
}

void serialize_json(const ContentBlock& block, std::string& out) {
    (void)serialize_json_marking_text_end(block, out);
}

// The offset counts from the start of `out`, including whatever it held before the call. With an
// empty `out` and the text "hi", the buffer is 26 bytes long after the text field, so the result
// is 25, the index of the closing quote; inserting "!" there gives "hi!". Anything inserted
// earlier in `out` shifts the position.
std::optional<std::size_t> serialize_json_marking_text_end(const ContentBlock& block,
                                                           std::string& out) {
    std::optional<std::size_t> text_end;
    JsonObjectWriter w(out);
    if (auto* text = block.as_text()) {
        json_write_str_field(w, "type", "text");
        json_write_str_field(w, "text", text->text);
        // Must be taken right after the text field, since the signature and closing brace make the
        // buffer longer.
        text_end = out.size() - 1;  // before the closing quote
        write_optional_str(w, "textSignature", text->text_signature);
    } else if (auto* thinking = block.as_thinking()) {
        json_write_str_field(w, "type", "thinking");
        json_write_str_field(w, "thinking", thinking->thinking);
        text_end = out.size() - 1;
        write_optional_str(w, "thinkingSignature", thinking->thinking_signature);
        // Three states are kept apart: unset writes no key, while true and false are both written.
        if (thinking->redacted) w.field("redacted").append(*thinking->redacted ? "true" : "false");
    } else if (auto* image = block.as_image()) {
        json_write_str_field(w, "type", "image");
        json_write_str_field(w, "data", image->data);
        json_write_str_field(w, "mimeType", image->mime_type);
    } else if (auto* call = block.as_tool_call()) {
        json_write_str_field(w, "type", "toolCall");
        json_write_str_field(w, "id", call->id);
        json_write_str_field(w, "name", call->name);
        json_write_value_field(w, "arguments", call->arguments.get());
        write_optional_str(w, "thoughtSignature", call->thought_signature);
    }
    w.close();
    return text_end;
}

void serialize_content(const std::vector<ContentBlock>& content, std::string& out) {
    out.push_back('[');
    write_blocks_of(content, out);
    out.push_back(']');
}

// Puts "role" first and then the fields of whichever alternative is held. The assistant and tool
// result fields come from the same helpers as the bare forms, so those differ from this one only
// by the missing role.
void serialize_json(const Message& message, std::string& out) {
    JsonObjectWriter w(out);
    json_write_str_field(w, "role", message.role());
    if (auto* user = message.as_user()) {
        json_write_content_field(w, user->content);
        json_write_timestamp_field(w, user->timestamp);
    } else if (auto* assistant = message.as_assistant()) {
        write_assistant_fields(w, *assistant);
    } else if (auto* result = message.as_tool_result()) {
        write_tool_result_fields(w, *result);
    }
    w.close();
}

void serialize_assistant_bare(const AssistantMessage& message, std::string& out) {
    JsonObjectWriter w(out);
    write_assistant_fields(w, message);
    w.close();
}

// The content list comes from the callback alone; message.content is not read here, so the caller
// must keep the two in step. All other fields are taken from `message`.
void serialize_assistant_bare(const AssistantMessage& message, std::string& out,
                              const std::function<void(std::string&)>& write_content_blocks) {
    JsonObjectWriter w(out);
    write_assistant_fields(w, message, write_content_blocks);
    w.close();
}

void serialize_tool_result_bare(const ToolResultMessage& message, std::string& out) {
    JsonObjectWriter w(out);
    write_tool_result_fields(w, message);
    w.close();
}

std::string to_json_text(const Message& message) {
    std::string out;
    serialize_json(message, out);
    return out;
}

// Value counterpart of serialize_json_marking_text_end, with the same keys and the same omission
// of unset optionals. A change to a block's fields belongs in both.
Json to_json_value(const ContentBlock& block) {
    Json j = Json::object();
    if (auto* text = block.as_text()) {
        j["type"] = "text";
        j["text"] = text->text.str();
        if (text->text_signature) j["textSignature"] = *text->text_signature;
    } else if (auto* thinking = block.as_thinking()) {
        j["type"] = "thinking";
        j["thinking"] = thinking->thinking.str();
        if (thinking->thinking_signature) j["thinkingSignature"] = *thinking->thinking_signature;
        if (thinking->redacted) j["redacted"] = *thinking->redacted;
    } else if (auto* image = block.as_image()) {
        j["type"] = "image";
        j["data"] = image->data;
        j["mimeType"] = image->mime_type;
    } else if (auto* call = block.as_tool_call()) {
        j["type"] = "toolCall";
        j["id"] = call->id;
        j["name"] = call->name;
        j["arguments"] = call->arguments.get();
        if (call->thought_signature) j["thoughtSignature"] = *call->thought_signature;
    }
    return j;
}

Json content_to_json_value(const std::vector<ContentBlock>& content) {
    // Starting from an explicit array makes an empty content list come out as [] and not as null.
    Json list = Json::array();
    for (const auto& block : content) list.push_back(to_json_value(block));
    return list;
}

// Token counts go in as integers, while each cost passes through cost_number and can turn into
// null.
Json to_json_value(const Usage& usage) {
    Json j = Json::object();
    j["input"] = usage.input;
    j["output"] = usage.output;
    j["cacheRead"] = usage.cache_read;
    j["cacheWrite"] = usage.cache_write;
    j["totalTokens"] = usage.total_tokens;
    Json cost = Json::object();
    cost["input"] = cost_number(usage.cost.input);
    cost["output"] = cost_number(usage.cost.output);
    cost["cacheRead"] = cost_number(usage.cost.cache_read);
    cost["cacheWrite"] = cost_number(usage.cost.cache_write);
    cost["total"] = cost_number(usage.cost.total);
    j["cost"] = std::move(cost);
    return j;
}

namespace {

// Adds keys to an object the caller has already created, leaving existing ones such as "role" in
// place. This lets the full and bare value forms share it.
void assistant_fields_to_json(Json& j, const AssistantMessage& m) {
    j["content"] = content_to_json_value(m.content);
    j["api"] = m.api;
    j["provider"] = m.provider;
    j["model"] = m.model;
    if (m.response_model) j["responseModel"] = *m.response_model;
    if (m.response_id) j["responseId"] = *m.response_id;
    // As in the text form, a set but empty list gives [] and an unset one gives no key.
    if (m.diagnostics) {
        Json list = Json::array();
        for (const auto& d : *m.diagnostics) {
            Json item = Json::object();
            item["message"] = d.message;
            if (d.severity) item["severity"] = *d.severity;
            list.push_back(std::move(item));
        }
        j["diagnostics"] = std::move(list);
    }
    j["usage"] = to_json_value(m.usage);
    j["stopReason"] = std::string(stop_reason_name(m.stop_reason));
    if (m.error_message) j["errorMessage"] = *m.error_message;
    j["timestamp"] = m.timestamp;
}

}  // namespace

Json assistant_to_json_value(const AssistantMessage& message) {
    Json j = Json::object();
    assistant_fields_to_json(j, message);
    return j;
}

// An assistant message here equals assistant_to_json_value plus the "role" key; user and tool
// result fields are filled in directly.
Json to_json_value(const Message& message) {
    Json j = Json::object();
    j["role"] = std::string(message.role());
    if (auto* user = message.as_user()) {
        j["content"] = content_to_json_value(user->content);
        j["timestamp"] = user->timestamp;
    } else if (auto* assistant = message.as_assistant()) {
        assistant_fields_to_json(j, *assistant);
    } else if (auto* result = message.as_tool_result()) {
        j["toolCallId"] = result->tool_call_id;
        j["toolName"] = result->tool_name;
        j["content"] = content_to_json_value(result->content);
        if (result->details) j["details"] = *result->details;
        j["isError"] = result->is_error;
        j["timestamp"] = result->timestamp;
    }
    return j;
}

void json_write_str_field(JsonObjectWriter& w, std::string_view key, std::string_view value) {
    write_json_string(w.field(key), value);
}
// The number is written as plain decimal digits, so the full 64-bit range appears exactly, up to
// 18446744073709551615.
void json_write_u64_field(JsonObjectWriter& w, std::string_view key, std::uint64_t value) {
    w.field(key).append(std::to_string(value));
}
void json_write_timestamp_field(JsonObjectWriter& w, std::int64_t timestamp) {
    w.field("timestamp").append(std::to_string(timestamp));
}
// The key is fixed to "isError", so this can't serve for other boolean fields.
void json_write_bool_field(JsonObjectWriter& w, bool is_error) {
    w.field("isError").append(is_error ? "true" : "false");
}
void json_write_value_field(JsonObjectWriter& w, std::string_view key, const Json& value) {
    write_json(w.field(key), value);
}
void json_write_content_field(JsonObjectWriter& w, const std::vector<ContentBlock>& content) {
    serialize_content(content, w.field("content"));
}
void json_write_details_field(JsonObjectWriter& w, const Json& details) {
    write_json(w.field("details"), details);
}
void json_write_content_index(JsonObjectWriter& w, std::uint64_t index) {
    json_write_u64_field(w, "contentIndex", index);
}
// The nested message carries its own "role", unlike the one written by
// json_write_assistant_message_field.
void json_write_message_field(JsonObjectWriter& w, const Message& message) {
    serialize_json(message, w.field("message"));
}
// The nested object opens its own writer on the parent's buffer and closes it before returning, so
// the parent can add its next field straight away.
void json_write_assistant_message_field(JsonObjectWriter& w, std::string_view key,
                                        const AssistantMessage& message) {
    serialize_assistant_bare(message, w.field(key));
}

}  // namespace moxel
