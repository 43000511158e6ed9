#include "ai/src/event_stream.h"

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
    return "error";
}

AssistantMessageEvent AssistantMessageEvent::start(AssistantMessage partial) {
    AssistantMessageEvent e;
    e.kind = AssistantEventKind::Start;
    e.message = std::move(partial);
    return e;
}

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

AssistantMessageEvent AssistantMessageEvent::error(std::string reason, AssistantMessage message) {
    AssistantMessageEvent e;
    e.kind = AssistantEventKind::Error;
    e.reason = std::move(reason);
    e.message = std::move(message);
    return e;
}

std::pair<AssistantEventSender, AssistantEventStream> make_assistant_event_stream() {
    auto [tx, rx] = make_channel<AssistantMessageEvent>();
    return {AssistantEventSender(std::move(tx)), AssistantEventStream(std::move(rx))};
}

AssistantMessage new_assistant_output(std::string_view api, std::string_view provider,
                                      std::string_view model) {
    AssistantMessage m;
    m.api = api;
    m.provider = provider;
    m.model = model;
    m.stop_reason = StopReason::Stop;
    m.timestamp = now_millis();
    return m;
}

void emit_stream_error(const AssistantEventSender& sender, AssistantMessage message,
                       std::string_view reason, std::string_view error_text) {
    message.stop_reason = reason == "aborted" ? StopReason::Aborted : StopReason::Error;
    message.error_message = std::string(error_text);
    sender.push(AssistantMessageEvent::error(std::string(reason), std::move(message)));
}

StreamProducer& StreamProducer::operator=(StreamProducer&& other) noexcept {
    if (this != &other) {
        stop();
        cancel_ = std::move(other.cancel_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void StreamProducer::stop() {
    if (!thread_.joinable()) return;
    cancel_.cancel();
    thread_.join();
}

AssistantMessage AssistantEventStream::final_message() && {
    while (auto event = next()) {
        if (event->is_terminal()) return std::move(event->message);
    }
    AssistantMessage failed = new_assistant_output("unknown", "unknown", "unknown");
    failed.stop_reason = StopReason::Error;
    failed.error_message = "stream ended without a terminal event";
    return failed;
}

}  // namespace moxel
