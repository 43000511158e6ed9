#pragma once
// The assistant event stream: what one provider request produces while the answer arrives, from
// the provider's thread (the only producer) to the turn loop or a one-shot caller.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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

    // The partial message may be left out where the sender attaches it (see
    // AssistantEventSender::push).
    static AssistantMessageEvent start(AssistantMessage partial = {});
    static AssistantMessageEvent block_start(AssistantEventKind kind, std::uint64_t index,
                                             AssistantMessage partial = {});
    static AssistantMessageEvent block_delta(AssistantEventKind kind, std::uint64_t index,
                                             std::string delta, AssistantMessage partial = {});
    static AssistantMessageEvent block_end(AssistantEventKind kind, std::uint64_t index,
                                           SharedText content, AssistantMessage partial = {});
    static AssistantMessageEvent toolcall_end(std::uint64_t index, ToolCall call,
                                              AssistantMessage partial = {});
    static AssistantMessageEvent done(std::string reason, AssistantMessage message);
    static AssistantMessageEvent error(std::string reason, AssistantMessage message);
};

// An event on its way from the provider's thread to the consumer. While a message streams its
// texts only grow, in buffers that copies share, so most events differ from the snapshot sent
// before them only in the length of one block's text: they share that snapshot and name the
// block's length, and the consumer puts the partial message together on its own thread. Copying
// the message on the provider's thread for every delta, and freeing it on the other, cost more
// than all else a delta needs. The snapshot and the grown text are held by the first event of a
// batch that uses them, and later events of the batch name that event: references counted per
// event kept the counters' cache line moving between the two threads' cores for every delta.
struct QueuedAssistantEvent {
    static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    AssistantEventKind kind = AssistantEventKind::Start;
    std::uint32_t snapshot_at = kNone;  // the event holding the snapshot; kNone: `whole` is all
    std::uint32_t text_at = kNone;      // the event holding the grown text; kNone: none grew
    std::uint64_t content_index = 0;
    std::size_t grown_block = 0;  // the block whose text or thinking grew
    std::size_t grown_size = 0;   // its length at this event
    std::string delta;
    std::shared_ptr<const AssistantMessage> snapshot;  // set on the event that holds it
    SharedText text;  // likewise: the first text of its buffer in the batch, for every length
    // Every other event whole (block ends, tool calls, done, error, events pushed with their own
    // message): rare, so kept aside to keep the queue's entries small.
    std::unique_ptr<AssistantMessageEvent> whole;
};
using AssistantEventBatch = std::vector<QueuedAssistantEvent>;

// Takes each event as it is pushed, on the pushing thread.
// By reference to the event: it is large, and each layer that took it by value moved it.
using AssistantEventHandler = std::function<void(AssistantMessageEvent&&)>;

// The sending end, held by the provider's thread.
class AssistantEventSender {
  public:
    explicit AssistantEventSender(Sender<AssistantEventBatch> sender)
        : sender_(std::move(sender)) {}
    // A sender that hands every event to `handler` at once, each with its own copy of the
    // partial message: for a producer that runs on its consumer's thread.
    explicit AssistantEventSender(AssistantEventHandler handler) : handler_(std::move(handler)) {}

    // Queues an event that holds its own message; an event for a dropped receiver is discarded
    // silently. Inside a Batch the event waits for the batch's end.
    void push(AssistantMessageEvent event) const;
    // Queues an event whose message is `partial` as it is now (a terminal event keeps the
    // message it holds). Sharing the snapshot sent before is much cheaper than a copy.
    void push(AssistantMessageEvent event, const AssistantMessage& partial) const;
    // The same for a *_delta event, without making the event first: the most frequent push.
    void push_delta(AssistantEventKind kind, std::uint64_t index, std::string delta,
                    const AssistantMessage& partial) const;
    void close() {
        flush();
        sender_.close();
    }
    // The key the request sends: an error event never carries it in its error text (a provider
    // may repeat it in a refusal), so no screen, session file or log receives it.
    void hide_in_errors(std::optional<std::string> key) { hidden_key_ = std::move(key); }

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

    void hand_over(AssistantMessageEvent&& event) const;
    // Shares the snapshot of `partial` (taking a new one when it no longer holds) and names the
    // grown text's length.
    void attach_partial(QueuedAssistantEvent& event, const AssistantMessage& partial) const;
    void queue(QueuedAssistantEvent event) const {
        if (batching_ && held_.empty()) held_.reserve(kBatchEvents);
        held_.push_back(std::move(event));
        // A chunk may hold a whole answer: the consumer gets the events in slices, so that it
        // need not wait for the end.
        if (!batching_ || held_.size() >= kBatchEvents) flush();
    }
    void flush() const {
        if (held_.empty()) return;
        sender_.send(std::move(held_));
        held_ = AssistantEventBatch();
        snapshot_at_ = text_at_ = QueuedAssistantEvent::kNone;
    }

    Sender<AssistantEventBatch> sender_;
    AssistantEventHandler handler_;  // set: events go to it instead of the channel
    // The events of the open batch, and the last snapshot sent; the sender belongs to one
    // thread, and neither is any part of its visible state.
    mutable AssistantEventBatch held_;
    mutable bool batching_ = false;
    mutable std::shared_ptr<const AssistantMessage> snapshot_;
    // The events of the open batch that hold the snapshot and the last grown text.
    mutable std::uint32_t snapshot_at_ = QueuedAssistantEvent::kNone;
    mutable std::uint32_t text_at_ = QueuedAssistantEvent::kNone;
    std::optional<std::string> hidden_key_;
};

// The thread that produces a stream's events, with the token that stops it. Dropping it cancels
// the token first and then joins the thread, so it waits only for the producer to notice.
class StreamProducer {
  public:
    StreamProducer() = default;
    // `failure`, when given, is where the thread leaves an exception that ended it.
    StreamProducer(std::jthread thread, CancelToken cancel,
                   std::shared_ptr<std::exception_ptr> failure = nullptr)
        : cancel_(std::move(cancel)), failure_(std::move(failure)), thread_(std::move(thread)) {}
    StreamProducer(StreamProducer&&) noexcept = default;
    StreamProducer& operator=(StreamProducer&& other) noexcept;
    ~StreamProducer() { stop(); }

    // Once its events have ended: waits for the thread and gives the exception that ended it,
    // once.
    std::exception_ptr finish();

  private:
    void stop();

    CancelToken cancel_;
    std::shared_ptr<std::exception_ptr> failure_;
    std::jthread thread_;
};

// The body of a producer that has not started yet: it pushes every event of its stream to the
// sender it is given and returns at the end of the stream.
using DeferredProducer = std::move_only_function<void(AssistantEventSender)>;

// The receiving end.
class AssistantEventStream {
  public:
    explicit AssistantEventStream(Receiver<AssistantEventBatch> receiver)
        : receiver_(std::move(receiver)) {}
    // A stream whose producer waits for its reader: `for_each` runs it on the reader's own
    // thread, which then gets every event without a hand-over between threads (a streamed answer
    // costs a wake-up of the reader per network read otherwise); `next` starts it on a thread
    // of its own, stopped through `cancel` when the stream is dropped, with at most `bounded`
    // batches unread (0: no bound). Dropped unread, it never runs.
    static AssistantEventStream deferred(DeferredProducer producer, CancelToken cancel,
                                         std::size_t bounded = 0);
    // Starts a deferred producer on a thread of its own now; nothing for any other stream.
    void start() {
        if (deferred_) start_deferred_on_thread();
    }
    // Makes the stream the owner of the thread that produces its events: dropping the stream
    // stops that thread and waits for it.
    void own_producer(StreamProducer producer) { producer_ = std::move(producer); }
    // The next event, waiting for it; nothing once the stream has ended. An exception that ended
    // the producer's own thread is thrown here, after its events.
    std::optional<AssistantMessageEvent> next();
    // Every event up to the end of the stream, in order, to `handler`: on this thread as the
    // producer pushes them when the producer is deferred, else as `next` gives them.
    void for_each(const AssistantEventHandler& handler);
    // Consumes the stream up to its terminal event and returns that event's message.
    AssistantMessage final_message() &&;

  private:
    AssistantEventStream() = default;
    void start_deferred_on_thread();

    // Declared first so that it goes last: once the receiver is gone, the producer's remaining
    // events are discarded as they come.
    StreamProducer producer_;
    std::optional<DeferredProducer> deferred_;
    CancelToken deferred_cancel_;
    std::size_t deferred_bound_ = 0;
    Receiver<AssistantEventBatch> receiver_;
    AssistantEventBatch ready_;  // taken from the channel together, read from `next_ready_` on
    std::size_t next_ready_ = 0;
};

// `bounded`: the provider's thread waits while the consumer has this many batches unread, so a
// fast answer does not pile up in memory; for producers on their own thread only (a producer on
// the consumer's thread would wait for itself).
std::pair<AssistantEventSender, AssistantEventStream> make_assistant_event_stream(
    std::size_t bounded = 0);

// The empty message every provider client starts from.
AssistantMessage new_assistant_output(std::string_view api, std::string_view provider,
                                      std::string_view model);

// Ends a message in failure: stop reason "aborted" for the reason "aborted", else "error".
void emit_stream_error(const AssistantEventSender& sender, AssistantMessage message,
                       std::string_view reason, std::string_view error_text);

}  // namespace moxel
