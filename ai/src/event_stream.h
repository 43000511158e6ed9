#pragma once
// The assistant event stream: what one provider request produces while the answer arrives, from
// the provider's thread (the only producer) to the turn loop or a one-shot caller.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/src/message.h"
#include "platform/src/cancel.h"
#include "platform/src/channel.h"

namespace moxel {

enum class AssistantEventKind {
    Start,
    TextStart,
    TextDelta,
    TextEnd,
    ThinkingStart,
    ThinkingDelta,
    ThinkingEnd,
    ToolCallStart,
    ToolCallDelta,
    ToolCallEnd,
    Done,
    Error,
};

std::string_view assistant_event_kind_name(AssistantEventKind kind);

struct AssistantMessageEvent {
    AssistantEventKind kind = AssistantEventKind::Start;
    std::uint64_t content_index = 0;    // block kinds
    std::string delta;                  // *_delta
    SharedText content;                 // text_end, thinking_end: the block's whole text
    std::optional<ToolCall> tool_call;  // toolcall_end
    std::string reason;                 // done, error
    // The partial message for every kind but done and error; the finished message for those.
    AssistantMessage message;

    bool is_terminal() const {
        return kind == AssistantEventKind::Done || kind == AssistantEventKind::Error;
    }

    static AssistantMessageEvent start(AssistantMessage partial);
    static AssistantMessageEvent block_start(AssistantEventKind kind, std::uint64_t index,
                                             AssistantMessage partial);
    static AssistantMessageEvent block_delta(AssistantEventKind kind, std::uint64_t index,
                                             std::string delta, AssistantMessage partial);
    static AssistantMessageEvent block_end(AssistantEventKind kind, std::uint64_t index,
                                           SharedText content, AssistantMessage partial);
    static AssistantMessageEvent toolcall_end(std::uint64_t index, ToolCall call,
                                              AssistantMessage partial);
    static AssistantMessageEvent done(std::string reason, AssistantMessage message);
    static AssistantMessageEvent error(std::string reason, AssistantMessage message);
};

// The sending end, held by the provider's thread.
class AssistantEventSender {
  public:
    explicit AssistantEventSender(Sender<AssistantMessageEvent> sender)
        : sender_(std::move(sender)) {}

    // Queues without waiting; an event for a dropped receiver is discarded silently. Inside a
    // Batch the event waits for the batch's end.
    void push(AssistantMessageEvent event) const {
        if (batching_) {
            held_.push_back(std::move(event));
            // A chunk may hold a whole answer: the consumer gets the events in slices, so that
            // it need not wait for the end, and the slices do not pile up in memory.
            if (held_.size() >= kBatchEvents) flush();
        } else {
            sender_.send(std::move(event));
        }
    }
    void close() {
        flush();
        sender_.close();
    }

    // Holds the events pushed during its life and hands them over together at its end, with one
    // wake-up of the consumer: a chunk of a response body carries many events, and waking the
    // consumer for each costs more than making it.
    class Batch {
      public:
        explicit Batch(const AssistantEventSender& sender) : sender_(sender) {
            sender_.batching_ = true;
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch() {
            sender_.batching_ = false;
            sender_.flush();
        }

      private:
        const AssistantEventSender& sender_;
    };

  private:
    static constexpr std::size_t kBatchEvents = 64;

    void flush() const {
        if (!held_.empty()) sender_.send_all(held_);
    }

    Sender<AssistantMessageEvent> sender_;
    // The events of the open batch; the sender belongs to one thread, and batching changes only
    // when the events reach the consumer, so it is no part of the sender's visible state.
    mutable std::vector<AssistantMessageEvent> held_;
    mutable bool batching_ = false;
};

// The thread that produces a stream's events, with the token that stops it. Dropping it cancels
// the token first and then joins the thread, so it waits only for the producer to notice.
class StreamProducer {
  public:
    StreamProducer() = default;
    StreamProducer(std::jthread thread, CancelToken cancel)
        : cancel_(std::move(cancel)), thread_(std::move(thread)) {}
    StreamProducer(StreamProducer&&) noexcept = default;
    StreamProducer& operator=(StreamProducer&& other) noexcept;
    ~StreamProducer() { stop(); }

  private:
    void stop();

    CancelToken cancel_;
    std::jthread thread_;
};

// The receiving end.
class AssistantEventStream {
  public:
    explicit AssistantEventStream(Receiver<AssistantMessageEvent> receiver)
        : receiver_(std::move(receiver)) {}
    // Makes the stream the owner of the thread that produces its events: dropping the stream
    // stops that thread and waits for it.
    void own_producer(StreamProducer producer) { producer_ = std::move(producer); }
    // The next event, waiting for it; nothing once the stream has ended.
    std::optional<AssistantMessageEvent> next() {
        if (ready_.empty() && !receiver_.recv_all(ready_)) return std::nullopt;
        AssistantMessageEvent event = std::move(ready_.front());
        ready_.pop_front();
        return event;
    }
    // Consumes the stream up to its terminal event and returns that event's message.
    AssistantMessage final_message() &&;

  private:
    // Declared first so that it goes last: once the receiver is gone, the producer's remaining
    // events are discarded as they come.
    StreamProducer producer_;
    Receiver<AssistantMessageEvent> receiver_;
    std::deque<AssistantMessageEvent> ready_;  // taken from the channel together, not yet read
};

std::pair<AssistantEventSender, AssistantEventStream> make_assistant_event_stream();

// The empty message every provider client starts from.
AssistantMessage new_assistant_output(std::string_view api, std::string_view provider,
                                      std::string_view model);

// Ends a message in failure: stop reason "aborted" for the reason "aborted", else "error".
void emit_stream_error(const AssistantEventSender& sender, AssistantMessage message,
                       std::string_view reason, std::string_view error_text);

}  // namespace moxel
