/*
 * Carries a provider's assistant events to their reader, either straight into a handler or in
 * batches through a channel. On the channel, most of a partial message is not repeated: events
 * refer by position to a snapshot and a growing text held by events of the same batch, and `next`
 * puts the full message together again. Sender and reader must therefore agree on these positions.
 * A stream may also hold a producer that has not started, which runs on the caller's thread in
 * `for_each` or on a thread of its own. An exception on that thread is kept and rethrown to the
 * reader once the channel has ended.
 */
#include "ai/src/event_stream.h"

#include <thread>

#include "ai/src/secret_mask.h"

namespace moxel {

std::string_view assistant_event_kind_name(AssistantEventKind kind) {
    switch (kind) {
        case AssistantEventKind::Start:
            return "start";
        case AssistantEventKind::TextStart:
            return "text_start";
        case AssistantEventKind::TextDelta:
            return "text_delta";
        case AssistantEventKind::TextEnd:
            return "text_end";
        case AssistantEventKind::ThinkingStart:
            return "thinking_start";
        case AssistantEventKind::ThinkingDelta:
            return "thinking_delta";
        case AssistantEventKind::ThinkingEnd:
            return "thinking_end";
        case AssistantEventKind::ToolCallStart:
            return "toolcall_start";
        case AssistantEventKind::ToolCallDelta:
            return "toolcall_delta";
        case AssistantEventKind::ToolCallEnd:
            return "toolcall_end";
        case AssistantEventKind::Done:
            return "done";
        case AssistantEventKind::Error:
            return "error";
    }
    // Reached for a value that is none of the enumerators. The switch has no default case, so a
    // compiler can warn when a new enumerator is not handled.
    return "error";
}

AssistantMessageEvent AssistantMessageEvent::start(AssistantMessage partial) {
    AssistantMessageEvent e;
    e.kind = AssistantEventKind::Start;
    e.message = std::move(partial);
    return e;
}

// Sets the three fields that every block event has; the delta and end factories below start from
// it and add their own payload.
AssistantMessageEvent AssistantMessageEvent::block_start(AssistantEventKind kind,
                                                         std::uint64_t index,
                                                         AssistantMessage partial) {
    AssistantMessageEvent e;
    e.kind = kind;
    e.content_index = index;
    e.message = std::move(partial);
    return e;
}

AssistantMessageEvent AssistantMessageEvent::block_delta(AssistantEventKind kind,
                                                         std::uint64_t index, std::string delta,
                                                         AssistantMessage partial) {
    AssistantMessageEvent e = block_start(kind, index, std::move(partial));
    e.delta = std::move(delta);
    return e;
}

AssistantMessageEvent AssistantMessageEvent::block_end(AssistantEventKind kind, std::uint64_t index,
                                                       SharedText content,
                                                       AssistantMessage partial) {
    AssistantMessageEvent e = block_start(kind, index, std::move(partial));
    e.content = std::move(content);
    return e;
}

AssistantMessageEvent AssistantMessageEvent::toolcall_end(std::uint64_t index, ToolCall call,
                                                          AssistantMessage partial) {
    AssistantMessageEvent e =
        block_start(AssistantEventKind::ToolCallEnd, index, std::move(partial));
    e.tool_call = std::move(call);
    return e;
}

AssistantMessageEvent AssistantMessageEvent::done(std::string reason, AssistantMessage message) {
    AssistantMessageEvent e;
    e.kind = AssistantEventKind::Done;
    e.reason = std::move(reason);
    e.message = std::move(message);
    return e;
}

// The reason is stored beside the message and does not set its stop reason; `emit_stream_error`
// sets both so that they agree.
AssistantMessageEvent AssistantMessageEvent::error(std::string reason, AssistantMessage message) {
    AssistantMessageEvent e;
    e.kind = AssistantEventKind::Error;
    e.reason = std::move(reason);
    e.message = std::move(message);
    return e;
}

namespace {

// The text a block grows while it streams, if it is of a kind that has one.
template <class Block>
auto* growing_text(Block& block) {
    // The deduced pointer is const for a const block and mutable otherwise, so the sender can read
    // through it and `next` can assign through it. Tool calls and images give null; both callers
    // dereference without a check because those kinds are never reported as grown.
    if (auto* text = block.as_text()) return &text->text;
    auto* thinking = block.as_thinking();
    return thinking ? &thinking->thinking : nullptr;
}

// Whether two blocks are the same but for text appended to `now` (`grown` then says so).
// Texts and tool arguments are compared by their storage, in constant time.
bool same_block_but_growth(const ContentBlock& then, const ContentBlock& now, bool& grown) {
    if (then.index() != now.index()) return false;
    if (const auto* a = then.as_text()) {
        const auto* b = now.as_text();
        // The storage test also accepts a text of unchanged length, so the sizes decide whether it
        // grew. A text that does not extend the old one makes the caller take a new snapshot.
        if (a->text_signature != b->text_signature || !b->text.extends(a->text)) return false;
        grown = b->text.size() != a->text.size();
        return true;
    }
    if (const auto* a = then.as_thinking()) {
        const auto* b = now.as_thinking();
        if (a->thinking_signature != b->thinking_signature || a->redacted != b->redacted ||
            !b->thinking.extends(a->thinking))
            return false;
        grown = b->thinking.size() != a->thinking.size();
        return true;
    }
    // Arguments have no growth of their own here: any change to them makes the blocks differ, and
    // `grown` stays false.
    if (const auto* a = then.as_tool_call()) {
        const auto* b = now.as_tool_call();
        return a->id == b->id && a->name == b->name && a->arguments.same_value(b->arguments) &&
               a->thought_signature == b->thought_signature;
    }
    // The image is the one kind left after the three tests above, and both blocks have the same
    // index, so both pointers can be dereferenced.
    return *then.as_image() == *now.as_image();
}

// The largest size_t, which cannot be a position in the content.
constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);

// Whether `now` is `snapshot` with text appended to one block at most; that block's position
// goes to `grown_block` (kNoBlock if none grew).
bool snapshot_still_holds(const AssistantMessage& snapshot, const AssistantMessage& now,
                          std::size_t& grown_block) {
    // An added block or a change in any of these fields invalidates the snapshot, since a queued
    // event can express nothing but the growth of one text. A new field of AssistantMessage must
    // be compared here as well, or the reader would get its old value.
    if (snapshot.content.size() != now.content.size() || snapshot.api != now.api ||
        snapshot.provider != now.provider || snapshot.model != now.model ||
        snapshot.response_model != now.response_model || snapshot.response_id != now.response_id ||
        snapshot.diagnostics != now.diagnostics || snapshot.usage != now.usage ||
        snapshot.stop_reason != now.stop_reason || snapshot.error_message != now.error_message ||
        snapshot.timestamp != now.timestamp)
        return false;
    for (std::size_t i = 0; i < now.content.size(); ++i) {
        bool grown = false;
        if (!same_block_but_growth(snapshot.content[i], now.content[i], grown)) return false;
        if (!grown) continue;
        // A second grown block cannot be recorded in the event. `grown_block` may already be set
        // when this returns false, so the caller has to reset it.
        if (grown_block != kNoBlock) return false;
        grown_block = i;
    }
    return true;
}

}  // namespace

void AssistantEventSender::hand_over(AssistantMessageEvent&& event) const {
    handler_(std::move(event));
}

void AssistantEventSender::push(AssistantMessageEvent event) const {
    // Done before the paths divide, so that the handler and the channel both get the error text
    // with the key hidden.
    if (event.kind == AssistantEventKind::Error && event.message.error_message && hidden_key_)
        event.message.error_message =
            hide_secret(std::move(*event.message.error_message), hidden_key_);
    if (handler_) return hand_over(std::move(event));
    QueuedAssistantEvent queued;
    // Leaves `snapshot_at` unset, which tells `next` to return this event exactly as it is.
    queued.whole = std::make_unique<AssistantMessageEvent>(std::move(event));
    queue(std::move(queued));
}

void AssistantEventSender::push(AssistantMessageEvent event,
                                const AssistantMessage& partial) const {
    // A terminal event already carries its final message, which the partial one must not replace.
    if (event.is_terminal()) {
        push(std::move(event));
        return;
    }
    if (handler_) {
        event.message = partial;
        return hand_over(std::move(event));
    }
    QueuedAssistantEvent queued;
    queued.kind = event.kind;
    queued.content_index = event.content_index;
    queued.delta = std::move(event.delta);
    // Just block ends and tool calls have a payload without a place in the small record, so other
    // events avoid this allocation. The delta has been moved out by now; `next` writes it back
    // over the whole event.
    if (!event.content.empty() || event.tool_call)
        queued.whole = std::make_unique<AssistantMessageEvent>(std::move(event));
    attach_partial(queued, partial);
    queue(std::move(queued));
}

// Gives the same result as `push` with a partial message, but builds no full event unless a
// handler needs one.
void AssistantEventSender::push_delta(AssistantEventKind kind, std::uint64_t index,
                                      std::string delta, const AssistantMessage& partial) const {
    if (handler_) {
        AssistantMessageEvent event;
        event.kind = kind;
        event.content_index = index;
        event.delta = std::move(delta);
        event.message = partial;
        return hand_over(std::move(event));
    }
    QueuedAssistantEvent queued;
    queued.kind = kind;
    queued.content_index = index;
    queued.delta = std::move(delta);
    attach_partial(queued, partial);
    queue(std::move(queued));
}

void AssistantEventSender::attach_partial(QueuedAssistantEvent& event,
                                          const AssistantMessage& partial) const {
    // The position this event will have in the batch. The caller must queue this very event next,
    // with nothing in between, or the stored positions would point to other events.
    const auto here = static_cast<std::uint32_t>(held_.size());
    std::size_t grown_block = kNoBlock;
    // Say a text grows from 5 to 8 to 12 bytes within one buffer, over a new batch. Event 0
    // carries the snapshot with 5 bytes. Event 1 refers to it and carries the text with size 8.
    // Event 2 carries neither: it refers to positions 0 and 1 and records size 12.
    if (!snapshot_ || !snapshot_still_holds(*snapshot_, partial, grown_block)) {
        snapshot_ = std::make_shared<const AssistantMessage>(partial);
        // The new snapshot is in no event yet, so the block below attaches it to this one. The
        // failed comparison may have left a position in `grown_block`, and against a fresh
        // snapshot nothing has grown.
        snapshot_at_ = QueuedAssistantEvent::kNone;
        grown_block = kNoBlock;
    }
    if (snapshot_at_ == QueuedAssistantEvent::kNone) {
        event.snapshot = snapshot_;
        snapshot_at_ = here;
    }
    event.snapshot_at = snapshot_at_;
    // The snapshot alone is the full message, so the event needs no text.
    if (grown_block == kNoBlock) return;
    const SharedText& text = *growing_text(partial.content[grown_block]);
    // A text that grew within its buffer is that buffer's beginning, whatever its length: one
    // copy of it serves every later length.
    if (text_at_ == QueuedAssistantEvent::kNone || !held_[text_at_].text.shares_buffer_with(text)) {
        event.text = text;
        text_at_ = here;
    }
    event.text_at = text_at_;
    event.grown_block = grown_block;
    event.grown_size = text.size();
}

AssistantEventStream AssistantEventStream::deferred(DeferredProducer producer, CancelToken cancel,
                                                    std::size_t bounded) {
    // The producer is just stored here and nothing runs yet. The token and the bound matter only
    // if it is later started on a thread.
    AssistantEventStream stream;
    stream.deferred_ = std::move(producer);
    stream.deferred_cancel_ = std::move(cancel);
    stream.deferred_bound_ = bounded;
    return stream;
}

void AssistantEventStream::start_deferred_on_thread() {
    auto [sender, receiver] = make_channel<AssistantEventBatch>(deferred_bound_);
    receiver_ = std::move(receiver);
    // An exception must not leave the thread (that would end the process): it goes to the reader.
    auto failure = std::make_shared<std::exception_ptr>();
    // The thread owns the producer and the sender, and shares the exception slot with the
    // StreamProducer that will join it.
    std::jthread thread(
        [producer = std::move(*deferred_), sender = std::move(sender), failure]() mutable {
            try {
                producer(AssistantEventSender(std::move(sender)));
            } catch (...) {
                *failure = std::current_exception();
            }
        });
    // The stored producer has been moved from, so it is cleared to keep it from being started
    // again.
    deferred_.reset();
    own_producer(
        StreamProducer(std::move(thread), std::move(deferred_cancel_), std::move(failure)));
}

void AssistantEventStream::for_each(const AssistantEventHandler& handler) {
    if (deferred_) {
        // A producer that has not started runs right here, without a thread or a channel, and its
        // exceptions go straight to the caller. It is cleared first, so that it cannot run twice
        // even if it throws.
        DeferredProducer producer = std::move(*deferred_);
        deferred_.reset();
        producer(AssistantEventSender(
            [&handler](AssistantMessageEvent&& event) { handler(std::move(event)); }));
        return;
    }
    while (auto event = next()) handler(std::move(*event));
}

std::optional<AssistantMessageEvent> AssistantEventStream::next() {
    start();
    // The old batch is kept until its last event has been returned, because later events read the
    // snapshot and text stored in earlier ones. A received batch must not be empty, as its first
    // event is read at once.
    if (next_ready_ == ready_.size()) {
        ready_.clear();
        next_ready_ = 0;
        auto batch = receiver_.recv();
        if (!batch) {
            // The channel's end may mean that the producer threw. The exception is rethrown once;
            // calling again after that reports a plain end.
            if (std::exception_ptr failure = producer_.finish()) std::rethrow_exception(failure);
            return std::nullopt;
        }
        ready_ = std::move(*batch);
    }
    QueuedAssistantEvent& queued = ready_[next_ready_++];
    if (queued.snapshot_at == QueuedAssistantEvent::kNone) return std::move(*queued.whole);
    std::optional<AssistantMessageEvent> made;
    // Starts from the whole event when there is one, to keep its content or tool call; the fields
    // set below were moved out of it or left for the snapshot.
    AssistantMessageEvent& event =
        queued.whole ? made.emplace(std::move(*queued.whole)) : made.emplace();
    event.kind = queued.kind;
    event.content_index = queued.content_index;
    event.delta = std::move(queued.delta);
    // Copied, not moved, since later events of the batch may refer to the same snapshot.
    event.message = *ready_[queued.snapshot_at].snapshot;
    // Puts the grown text in place of the snapshot's shorter one. The stored copy may be shorter
    // than `grown_size`, but it shares the buffer that holds the rest.
    if (queued.text_at != QueuedAssistantEvent::kNone)
        *growing_text(event.message.content[queued.grown_block]) =
            ready_[queued.text_at].text.with_size(queued.grown_size);
    return made;
}

std::pair<AssistantEventSender, AssistantEventStream> make_assistant_event_stream(
    std::size_t bounded) {
    // The bound is that of a channel of batches, so it does not count single events.
    auto [tx, rx] = make_channel<AssistantEventBatch>(bounded);
    return {AssistantEventSender(std::move(tx)), AssistantEventStream(std::move(rx))};
}

AssistantMessage new_assistant_output(std::string_view api, std::string_view provider,
                                      std::string_view model) {
    AssistantMessage m;
    m.api = api;
    m.provider = provider;
    m.model = model;
    // Stop is a starting value; a producer that fails has to change it, as `emit_stream_error`
    // does.
    m.stop_reason = StopReason::Stop;
    m.timestamp = now_millis();
    return m;
}

void emit_stream_error(const AssistantEventSender& sender, AssistantMessage message,
                       std::string_view reason, std::string_view error_text) {
    // Exactly "aborted" gives Aborted, and any other reason gives Error. Content already in the
    // message is kept.
    message.stop_reason = reason == "aborted" ? StopReason::Aborted : StopReason::Error;
    message.error_message = std::string(error_text);
    sender.push(AssistantMessageEvent::error(std::string(reason), std::move(message)));
}

StreamProducer& StreamProducer::operator=(StreamProducer&& other) noexcept {
    if (this != &other) {
        // The old producer is cancelled and joined before its token is overwritten. Assigning the
        // thread first would make the jthread join without that cancel. The self-check keeps an
        // object from stopping its own producer.
        stop();
        cancel_ = std::move(other.cancel_);
        failure_ = std::move(other.failure_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

std::exception_ptr StreamProducer::finish() {
    if (!failure_) return nullptr;
    // The sender can be destroyed while the exception unwinds, before the thread has stored it, so
    // the channel's end does not prove that the slot is filled. Joining does, and the slot is read
    // after that.
    if (thread_.joinable()) thread_.join();
    return std::exchange(*failure_, nullptr);
}

void StreamProducer::stop() {
    if (!thread_.joinable()) return;
    // Cancelled before joining, as the join would otherwise wait for the producer to finish its
    // work. After `finish` has joined the thread, this is not reached.
    cancel_.cancel();
    thread_.join();
}

// Reads and drops events up to the terminal one and moves its message out, which is why the stream
// must be an rvalue. An exception of the producer passes through from `next`.
AssistantMessage AssistantEventStream::final_message() && {
    while (auto event = next()) {
        if (event->is_terminal()) return std::move(event->message);
    }
    // The channel ended without done or error, so the caller gets an error message made here.
    AssistantMessage failed = new_assistant_output("unknown", "unknown", "unknown");
    failed.stop_reason = StopReason::Error;
    failed.error_message = "stream ended without a terminal event";
    return failed;
}

}  // namespace moxel
