/*
 * Turns finished assistant messages into event sequences and queues them for a fake provider. The
 * function returned by fn() takes the next queued sequence, notes its context and options, and
 * pushes the whole sequence into a new stream before handing it back. Scripts are used in the
 * order they were added, so each must be queued before the turn that needs it. One mutex covers
 * the queue and the recording, because a turn may run on another thread than the test.
 */
#pragma once
// A stream function that replays scripted responses, one per turn, and records what it was asked.
#include <deque>
#include <mutex>

#include "agent/src/agent.h"

namespace moxel::testing {

// The stop reason is not derived from the content: a message holding tool calls still says Stop
// unless the caller passes another reason.
inline AssistantMessage assistant(std::vector<ContentBlock> content,
                                  StopReason reason = StopReason::Stop) {
    AssistantMessage m = new_assistant_output("fake-api", "fake", "fake-model");
    m.content = std::move(content);
    m.stop_reason = reason;
    return m;
}

inline ContentBlock tool_call(std::string id, std::string name, Json args = Json::object()) {
    return ToolCall{std::move(id), std::move(name), std::move(args), std::nullopt};
}

// The events a provider would send for `final`: start, each text block streamed as start, one
// delta, end, each tool call as start and end, then done (or error for failed messages).
inline std::vector<AssistantMessageEvent> events_for(const AssistantMessage& final) {
    std::vector<AssistantMessageEvent> events;
    // A failed message gives a single error event, with no start and no block events even if it
    // has content.
    if (final.stop_reason == StopReason::Error || final.stop_reason == StopReason::Aborted) {
        events.push_back(
            AssistantMessageEvent::error(std::string(stop_reason_name(final.stop_reason)), final));
        return events;
    }
    AssistantMessage partial = final;
    partial.content.clear();
    events.push_back(AssistantMessageEvent::start(partial));
    for (const auto& block : final.content) {
        // The size before the push is the block's index, so a text followed by a tool call get 0
        // and 1.
        std::uint64_t index = partial.content.size();
        // The block goes in whole before its start event, so even that event's snapshot already
        // has the full text or call.
        partial.content.push_back(block);
        // A block of another kind sends no events but still takes up an index, which keeps later
        // indexes in line with final.content.
        if (auto* text = block.as_text()) {
            events.push_back(
                AssistantMessageEvent::block_start(AssistantEventKind::TextStart, index, partial));
            events.push_back(AssistantMessageEvent::block_delta(AssistantEventKind::TextDelta,
                                                                index, text->text.str(), partial));
            events.push_back(AssistantMessageEvent::block_end(AssistantEventKind::TextEnd, index,
                                                              text->text, partial));
        } else if (auto* call = block.as_tool_call()) {
            events.push_back(AssistantMessageEvent::block_start(AssistantEventKind::ToolCallStart,
                                                                index, partial));
            events.push_back(AssistantMessageEvent::toolcall_end(index, *call, partial));
        }
    }
    std::string reason(stop_reason_name(final.stop_reason));
    events.push_back(AssistantMessageEvent::done(reason, final));
    return events;
}

class ScriptedStream {
  public:
    void add(AssistantMessage response) { add_events(events_for(response)); }
    void add_events(std::vector<AssistantMessageEvent> events) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(events));
    }

    StreamFn fn() {
        // The lambda holds a bare this pointer, so the ScriptedStream must outlive every copy of
        // the function.
        return [this](Model, StreamContext context, StreamOptions options) {
            std::vector<AssistantMessageEvent> events;
            {
                // Recording and taking the script under one lock keeps contexts[i],
                // options_seen[i] and the i-th script on the same call.
                std::lock_guard lock(mutex_);
                contexts.push_back(std::move(context));
                options_seen.push_back(std::move(options));
                // With no script left the call is still recorded, but its stream gets no events.
                if (!script_.empty()) {
                    events = std::move(script_.front());
                    script_.pop_front();
                }
            }
            auto [sender, stream] = make_assistant_event_stream();
            for (auto& event : events) sender.push(std::move(event));
            // A structured binding is not moved implicitly on return, so plain "return stream"
            // would ask for a copy.
            return std::move(stream);
        };
    }

    // One entry per call, in call order. Tests read these without the lock, so no call may be
    // running then.
    std::vector<StreamContext> contexts;
    std::vector<StreamOptions> options_seen;

  private:
    std::mutex mutex_;
    std::deque<std::vector<AssistantMessageEvent>> script_;
};

}  // namespace moxel::testing
