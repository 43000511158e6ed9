#pragma once
// Reading the Anthropic Messages event stream into the message under construction and events.
#include <map>
#include <string>
#include <string_view>

#include "ai/src/event_stream.h"
#include "ai/src/model.h"
#include "ai/src/partial_json.h"

namespace moxel {

class AnthropicStreamReader {
  public:
    AnthropicStreamReader(AssistantMessage& message, const AssistantEventSender& sender)
        : message_(message), sender_(sender) {}

    // Handles one data payload. False when the stream ended with an error event (already sent).
    bool handle_payload(std::string_view payload);

    // The body ended normally: sets the stop reason and cost, and pushes done.
    void finish(const Model& model);

  private:
    enum class BlockKind { Text, Thinking, ToolCall };
    struct OpenBlock {
        std::size_t content_index = 0;
        BlockKind kind = BlockKind::Text;
        StreamedToolArguments arguments;
    };

    void block_start(const Json& payload);
    void block_delta(const Json& payload);
    void block_stop(const Json& payload);
    void message_delta(const Json& payload);
    void push(AssistantMessageEvent event) const { sender_.push(std::move(event), message_); }

    AssistantMessage& message_;
    const AssistantEventSender& sender_;
    std::map<std::uint64_t, OpenBlock> open_;
    StopReason stop_reason_ = StopReason::Stop;
};

}  // namespace moxel
