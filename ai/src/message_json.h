#pragma once
// Writing messages as compact JSON, whole or field by field (the agent event writer builds its
// objects with the field writers).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message.h"

namespace moxel {

// An object being written in compact form: each field writer adds "," when the field is not the
// first, the key, ":" and the value.
class JsonObjectWriter {
  public:
    explicit JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    void close() { out_.push_back('}'); }
    // Starts a field and returns the buffer for its value.
    std::string& field(std::string_view key);

  private:
    std::string& out_;
    bool first_ = true;
};

void serialize_json(const Message& message, std::string& out);
void serialize_json(const ContentBlock& block, std::string& out);
// The same, giving where the escape of a text block's text (or a thinking block's thinking) ends
// in `out`: the text grown by some bytes is written by inserting their escape there. Nothing for
// the other blocks.
std::optional<std::size_t> serialize_json_marking_text_end(const ContentBlock& block,
                                                           std::string& out);
void serialize_content(const std::vector<ContentBlock>& content, std::string& out);
// The bare form of an assistant message: its object without the "role" key.
void serialize_assistant_bare(const AssistantMessage& message, std::string& out);
// The same with the blocks of the content list, and the commas between them, written by
// `write_content_blocks`: for a writer that keeps the blocks' JSON from one state of a streaming
// message to the next.
void serialize_assistant_bare(const AssistantMessage& message, std::string& out,
                              const std::function<void(std::string&)>& write_content_blocks);
// A tool result without its "role" key.
void serialize_tool_result_bare(const ToolResultMessage& message, std::string& out);
void serialize_usage(const Usage& usage, std::string& out);

std::string to_json_text(const Message& message);
Json to_json_value(const Message& message);
Json to_json_value(const ContentBlock& block);
Json to_json_value(const Usage& usage);
Json content_to_json_value(const std::vector<ContentBlock>& content);
// The bare form as a JSON value.
Json assistant_to_json_value(const AssistantMessage& message);

void json_write_str_field(JsonObjectWriter& w, std::string_view key, std::string_view value);
void json_write_u64_field(JsonObjectWriter& w, std::string_view key, std::uint64_t value);
void json_write_timestamp_field(JsonObjectWriter& w, std::int64_t timestamp);
void json_write_bool_field(JsonObjectWriter& w, bool is_error);
void json_write_value_field(JsonObjectWriter& w, std::string_view key, const Json& value);
void json_write_content_field(JsonObjectWriter& w, const std::vector<ContentBlock>& content);
void json_write_details_field(JsonObjectWriter& w, const Json& details);
void json_write_content_index(JsonObjectWriter& w, std::uint64_t index);
void json_write_message_field(JsonObjectWriter& w, const Message& message);
void json_write_assistant_message_field(JsonObjectWriter& w, std::string_view key,
                                        const AssistantMessage& message);

}  // namespace moxel
