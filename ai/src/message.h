#pragma once
// The conversation data model: messages, content blocks, usage and cost, and their one JSON form
// (session files, JSON and RPC output, agent events all carry messages in exactly this form).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/src/json.h"
#include "platform/src/shared_json.h"
#include "platform/src/shared_text.h"

namespace moxel {

struct TextContent {
    SharedText text;
    std::optional<std::string> text_signature;
    bool operator==(const TextContent&) const = default;
};

struct ThinkingContent {
    SharedText thinking;
    std::optional<std::string> thinking_signature;
    std::optional<bool> redacted;
    bool operator==(const ThinkingContent&) const = default;
};

struct ImageContent {
    std::string data;  // base64
    std::string mime_type;
    bool operator==(const ImageContent&) const = default;
};

struct ToolCall {
    std::string id;
    std::string name;
    SharedJson arguments;
    std::optional<std::string> thought_signature;
    bool operator==(const ToolCall&) const = default;
};

struct ContentBlock : std::variant<TextContent, ThinkingContent, ImageContent, ToolCall> {
    using variant::variant;

    // A text block holding a copy of `text`, without a signature.
    static ContentBlock text(std::string_view text);

    const TextContent* as_text() const { return std::get_if<TextContent>(this); }
    const ThinkingContent* as_thinking() const { return std::get_if<ThinkingContent>(this); }
    const ImageContent* as_image() const { return std::get_if<ImageContent>(this); }
    const ToolCall* as_tool_call() const { return std::get_if<ToolCall>(this); }
    TextContent* as_text() { return std::get_if<TextContent>(this); }
    ThinkingContent* as_thinking() { return std::get_if<ThinkingContent>(this); }
    ImageContent* as_image() { return std::get_if<ImageContent>(this); }
    ToolCall* as_tool_call() { return std::get_if<ToolCall>(this); }
};

struct Cost {
    double input = 0, output = 0, cache_read = 0, cache_write = 0, total = 0;
    bool operator==(const Cost&) const = default;
};

struct Usage {
    std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0, total_tokens = 0;
    Cost cost;
    bool operator==(const Usage&) const = default;
};

enum class StopReason { Stop, Length, ToolUse, Error, Aborted };

std::string_view stop_reason_name(StopReason reason);
std::optional<StopReason> parse_stop_reason(std::string_view name);

struct AssistantMessageDiagnostic {
    std::string message;
    std::optional<std::string> severity;
    bool operator==(const AssistantMessageDiagnostic&) const = default;
};

struct UserMessage {
    std::vector<ContentBlock> content;
    std::int64_t timestamp = 0;
    bool operator==(const UserMessage&) const = default;
};

struct AssistantMessage {
    std::vector<ContentBlock> content;
    std::string api;
    std::string provider;
    std::string model;
    std::optional<std::string> response_model;
    std::optional<std::string> response_id;
    std::optional<std::vector<AssistantMessageDiagnostic>> diagnostics;
    Usage usage;
    StopReason stop_reason = StopReason::Stop;
    std::optional<std::string> error_message;
    std::int64_t timestamp = 0;
    bool operator==(const AssistantMessage&) const = default;
};

struct ToolResultMessage {
    std::string tool_call_id;
    std::string tool_name;
    std::vector<ContentBlock> content;
    std::optional<Json> details;
    bool is_error = false;
    std::int64_t timestamp = 0;
    bool operator==(const ToolResultMessage&) const = default;
};

struct Message : std::variant<UserMessage, AssistantMessage, ToolResultMessage> {
    using variant::variant;

    std::string_view role() const;
    const UserMessage* as_user() const { return std::get_if<UserMessage>(this); }
    const AssistantMessage* as_assistant() const { return std::get_if<AssistantMessage>(this); }
    const ToolResultMessage* as_tool_result() const { return std::get_if<ToolResultMessage>(this); }
    UserMessage* as_user() { return std::get_if<UserMessage>(this); }
    AssistantMessage* as_assistant() { return std::get_if<AssistantMessage>(this); }
    ToolResultMessage* as_tool_result() { return std::get_if<ToolResultMessage>(this); }

    // Messages are plain values; a copy is deep (shared texts are immutable snapshots).
    Message clone() const { return *this; }
};

// Milliseconds since the Unix epoch; 0 when the clock stands before the epoch.
std::int64_t now_millis();

// A user message of one text block, timestamped now.
Message user_message_from_text(std::string_view text);

// The texts of the text blocks, joined without a separator.
std::string join_text_blocks(const std::vector<ContentBlock>& content);

}  // namespace moxel
