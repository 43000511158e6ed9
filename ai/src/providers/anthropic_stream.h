#pragma once
// Reading the Anthropic Messages event stream into the message under construction and events.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/src/deferred_tool_arguments.h"
#include "ai/src/event_stream.h"
#include "ai/src/model.h"

namespace moxel {

// The kinds of a content_block_delta event's "delta" that the reader acts on.
enum class AnthropicDeltaKind { Text, Thinking, Signature, ToolInput };

// A content_block_delta event: the block's "index" and the delta's kind and text.
struct AnthropicBlockDelta {
    std::uint64_t index = 0;
    AnthropicDeltaKind kind = AnthropicDeltaKind::Text;
    std::string text;
};

// The event read straight from its text when it is a content_block_delta of the plain shape
// (nearly every event of a long answer); nothing for any other event, which the general reader
// then takes whole.
std::optional<AnthropicBlockDelta> scan_anthropic_block_delta(std::string_view payload);

class AnthropicStreamReader {
  public:
    AnthropicStreamReader(AssistantMessage& message, const AssistantEventSender& sender)
        : message_(message), sender_(sender) {}

    // Handles one data payload. False when the stream ended with an error event (already sent).
    bool handle_payload(std::string_view payload);
    // The same for a payload already parsed: the general way, taken for all but the plain deltas.
    bool handle_event(const Json& event);
    // "message_stop" came: what follows in the body only ends it.
    bool closed() const { return stopped_; }

    // The body ended without a failure: sets the stop reason and cost, and pushes done; a body
    // that ended before "message_stop" was cut short and ends with an error.
    void finish(const Model& model);

  private:
    enum class BlockKind { Text, Thinking, ToolCall };
    struct OpenBlock {
        std::size_t content_index = 0;
        BlockKind kind = BlockKind::Text;
        DeferredToolArguments arguments;
    };

    void block_start(const Json& payload);
    void block_delta(const Json& payload);
    void block_delta(AnthropicBlockDelta delta);
    void block_stop(const Json& payload);
    void message_delta(const Json& payload);
    void push(AssistantMessageEvent event) const { sender_.push(std::move(event), message_); }
    void push_delta(AssistantEventKind kind, std::uint64_t index, std::string delta) const {
        sender_.push_delta(kind, index, std::move(delta), message_);
    }

    AssistantMessage& message_;
    const AssistantEventSender& sender_;
    std::map<std::uint64_t, OpenBlock> open_;
    StopReason stop_reason_ = StopReason::Stop;
    bool stopped_ = false;  // "message_stop" came
};

}  // namespace moxel
