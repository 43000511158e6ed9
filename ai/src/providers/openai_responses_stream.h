#pragma once
// Reading the OpenAI Responses event stream into the message under construction and events.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/src/deferred_tool_arguments.h"
#include "ai/src/event_stream.h"
#include "ai/src/model.h"

namespace moxel {

// The streamed deltas of a response: output text, reasoning summary text, call arguments.
enum class ResponsesDeltaKind { Text, Summary, Arguments };

// A delta event: its kind, "output_index" (0 when it is missing) and "delta".
struct ResponsesDelta {
    ResponsesDeltaKind kind = ResponsesDeltaKind::Text;
    std::uint64_t output_index = 0;
    std::string delta;
};

// The event read straight from its text when it is a delta event of the plain shape (nearly
// every event of a long answer); nothing for any other event, which the general reader then
// takes whole.
std::optional<ResponsesDelta> scan_responses_delta(std::string_view payload);

// The end events that repeat a whole text the reader already has: a text's or a reasoning
// summary's end, and the end of a message item. The reader needs only their type.
enum class ResponsesTextEnd { Text, Summary, MessageItem };

// The end event read straight from its text when it is one of those (the "type" given once and
// plain, a message item's own "type" likewise); nothing for any other event, which the general
// reader then takes whole. The rest of the event is checked, not kept.
std::optional<ResponsesTextEnd> scan_responses_text_end(std::string_view payload);

class ResponsesStreamReader {
  public:
    ResponsesStreamReader(AssistantMessage& message, const AssistantEventSender& sender)
        : message_(message), sender_(sender) {}

    // Handles one data payload. False when the stream ended with an error event (already sent).
    bool handle_payload(std::string_view payload);
    // The same for a payload already parsed: the general way, taken for all but the plain deltas.
    bool handle_event(const Json& event);
    // The response's closing event came: what follows in the body only ends it.
    bool closed() const { return closed_; }

    // The body ended without a failure: ends the blocks still open, sets the stop reason and the
    // cost (scaled by `service_tier`), and pushes done; a body that ended before the response's
    // closing event ("response.completed" or "response.incomplete") was cut short and ends with
    // an error.
    void finish(const Model& model, const std::optional<std::string>& service_tier);

  private:
    struct CallEntry {
        DeferredToolArguments arguments;
        std::size_t content_index = 0;
        bool ended = false;  // its toolcall_end went out
    };

    void item_added(const Json& event);
    void item_done(const Json& event);
    void handle_delta(ResponsesDelta delta);
    void completed(const Json& event);
    void take_complete_arguments(CallEntry& entry, const Json& holder);
    void end_call(CallEntry& entry);
    void close_text();
    void close_thinking();
    void end_unfinished_blocks();
    void push(AssistantMessageEvent event) const { sender_.push(std::move(event), message_); }
    void push_delta(AssistantEventKind kind, std::uint64_t index, std::string delta) const {
        sender_.push_delta(kind, index, std::move(delta), message_);
    }

    AssistantMessage& message_;
    const AssistantEventSender& sender_;
    std::optional<std::size_t> open_text_;
    std::optional<std::size_t> open_thinking_;
    std::map<std::uint64_t, CallEntry> calls_;  // by "output_index"
    StopReason stop_mark_ = StopReason::Stop;
    bool closed_ = false;  // the response's closing event came
};

// Scales a computed cost by the service tier: "flex" halves every part, "priority" doubles
// input and the cache parts and multiplies output by 2.5; the total is summed again. Any other
// tier leaves the cost as it is.
void scale_cost_by_service_tier(Cost& cost, std::string_view tier);

}  // namespace moxel
