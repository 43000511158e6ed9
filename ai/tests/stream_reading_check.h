#pragma once
// Reading a stream's payloads two ways, for the readers that take their most frequent events
// straight from the text: each payload through handle_payload (the scan, or the whole parse when
// the scan declines), or parsed first and handed to the general way. Both must give the same
// events and message. Shared by the tests and the fuzz target of the scans; needs no test
// framework.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/event_stream.h"
#include "ai/src/message_json.h"
#include "ai/src/model.h"
#include "ai/src/providers/anthropic_stream.h"
#include "ai/src/providers/google_stream.h"
#include "ai/src/providers/openai_responses_stream.h"
#include "platform/src/json.h"

namespace moxel::testing {

inline std::vector<AssistantMessageEvent> collect(AssistantEventStream stream) {
    std::vector<AssistantMessageEvent> events;
    while (auto event = stream.next()) events.push_back(std::move(*event));
    return events;
}

// Call ids that a client makes up (for providers that send none) are random: "call_" and 16
// hex digits.
inline bool is_generated_call_id(const std::string& id) {
    return id.size() == 21 && id.starts_with("call_") &&
           id.find_first_not_of("0123456789abcdef", 5) == std::string::npos;
}

enum class ReadWay { Fast, General };

// Each event as what it says and the partial message it carries; made-up call ids hidden.
inline std::string events_text(const std::vector<AssistantMessageEvent>& events) {
    auto message_json = [](const AssistantMessage& message) {
        Json json = assistant_to_json_value(message);
        if (json.contains("content"))
            for (Json& block : json["content"])
                if (block.contains("id") && block["id"].is_string() &&
                    is_generated_call_id(block["id"].get<std::string>()))
                    block["id"] = "<generated>";
        return json;
    };
    std::string text;
    for (const auto& event : events) {
        Json item = {{"kind", std::string(assistant_event_kind_name(event.kind))},
                     {"index", event.content_index},
                     {"delta", event.delta},
                     {"content", event.content.str()},
                     {"reason", event.reason},
                     {"message", message_json(event.message)}};
        if (event.tool_call)
            item["call"] = {{"name", event.tool_call->name},
                            {"arguments", event.tool_call->arguments.get()}};
        text += to_json_text(item) + "\n";
    }
    return text;
}

// How one reader is checked: the payloads read before and after the one checked, whether its
// scan takes a payload, its general way (a payload already parsed) and its end.
template <class Reader>
struct ReaderCheck {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::function<bool(std::string_view)> scans;
    std::function<void(Reader&, const Json&)> general;
    std::function<void(Reader&)> finish;
};

// The events of `payload` between the check's others, read by a fresh reader, each payload
// through handle_payload or, the general way, parsed first (a payload that does not parse is
// skipped, as handle_payload skips it).
template <class Reader>
std::string read_events(const ReaderCheck<Reader>& check, std::string_view payload, ReadWay way) {
    AssistantMessage message = new_assistant_output("api", "provider", "model");
    message.timestamp = 1;
    auto [sender, stream] = make_assistant_event_stream();
    {
        Reader reader(message, sender);
        auto read = [&](std::string_view text) {
            if (way == ReadWay::Fast) {
                (void)reader.handle_payload(text);
            } else if (auto parsed = parse_json_lenient(text)) {
                check.general(reader, *parsed);
            }
        };
        for (const auto& text : check.before) read(text);
        read(payload);
        for (const auto& text : check.after) read(text);
        check.finish(reader);
    }
    sender.close();
    return events_text(collect(std::move(stream)));
}

// Blocks 0 (text), 1 (thinking) and 2 (tool call) open before the payload, all closed after it.
inline ReaderCheck<AnthropicStreamReader> anthropic_reader_check() {
    ReaderCheck<AnthropicStreamReader> check;
    check.before = {
        R"({"type":"message_start","message":{"id":"m1","usage":{"input_tokens":3}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking"}})",
        R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t1","name":"read"}})",
        R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})"};
    check.after = {
        R"({"type":"content_block_stop","index":0})", R"({"type":"content_block_stop","index":1})",
        R"({"type":"content_block_stop","index":2})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})"};
    check.scans = [](std::string_view payload) {
        return scan_anthropic_block_delta(payload).has_value();
    };
    check.general = [](AnthropicStreamReader& reader, const Json& event) {
        (void)reader.handle_event(event);
    };
    check.finish = [](AnthropicStreamReader& reader) { reader.finish(Model{}); };
    return check;
}

// A reasoning block (output 0), a call (output 1) and a text (output 2) open before the payload.
inline ReaderCheck<ResponsesStreamReader> responses_reader_check() {
    ReaderCheck<ResponsesStreamReader> check;
    check.before = {
        R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning","id":"rs_1"}})",
        R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","call_id":"c1","name":"read"}})",
        R"({"type":"response.content_part.added","output_index":2,"part":{"type":"output_text"}})"};
    check.after = {
        R"({"type":"response.output_text.done","output_index":2})",
        R"({"type":"response.reasoning_summary_text.done","output_index":0})",
        R"({"type":"response.output_item.done","output_index":1,"item":{"type":"function_call"}})",
        R"({"type":"response.completed","response":{"usage":{"input_tokens":5,"output_tokens":7}}})"};
    check.scans = [](std::string_view payload) {
        return scan_responses_delta(payload).has_value();
    };
    check.general = [](ResponsesStreamReader& reader, const Json& event) {
        (void)reader.handle_event(event);
    };
    check.finish = [](ResponsesStreamReader& reader) { reader.finish(Model{}, std::nullopt); };
    return check;
}

// A text already open before the payload, and more text after it (with no finish reason, which
// would hide the payload's own).
inline ReaderCheck<GoogleStreamReader> google_reader_check() {
    ReaderCheck<GoogleStreamReader> check;
    check.before = {R"({"candidates":[{"content":{"parts":[{"text":"Start. "}]}}]})"};
    check.after = {R"({"candidates":[{"content":{"parts":[{"text":"End."}]}}]})"};
    check.scans = [](std::string_view payload) {
        return scan_google_text_chunk(payload).has_value();
    };
    check.general = [](GoogleStreamReader& reader, const Json& chunk) {
        reader.handle_chunk(chunk);
    };
    check.finish = [](GoogleStreamReader& reader) { reader.finish(Model{}); };
    return check;
}

}  // namespace moxel::testing
