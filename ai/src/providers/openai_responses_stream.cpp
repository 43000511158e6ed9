/*
 * Turns the payloads of a Responses API stream into assistant events while building up the final
 * message. Each payload first meets two cheap scanners, for deltas and for text ends, and only
 * what they decline is parsed into a JSON tree. Blocks are addressed by their index in the
 * message's content: one open text, one open thinking block, and tool calls looked up by the
 * server's output index. Content must therefore only grow while the stream runs. When the payloads
 * are over, finish closes what is still open and sends the done event, or an error if no closing
 * event came.
 */
#include "ai/src/providers/openai_responses_stream.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ai/src/provider_keys.h"
#include "ai/src/providers/event_fields.h"
#include "ai/src/providers/event_scan.h"
#include "ai/src/providers/provider_request.h"

namespace moxel {
namespace {

// Used by both the scanner and handle_event, so a delta is classed the same way on either path.
// Any other type gives no value, which means the event is not a delta.
std::optional<ResponsesDeltaKind> delta_kind_of_type(std::string_view type) {
    if (type == "response.output_text.delta") return ResponsesDeltaKind::Text;
    if (type == "response.reasoning_summary_text.delta") return ResponsesDeltaKind::Summary;
    if (type == "response.function_call_arguments.delta") return ResponsesDeltaKind::Arguments;
    return std::nullopt;
}

// A "message" directly in the event wins over one inside its "error" object. For "response.failed"
// the caller passes the response object, whose "error" member holds the text.
std::string error_event_text(const Json& event) {
    if (const Json* text = json_member(event, "message"); text && text->is_string())
        return text->get<std::string>();
    const Json* nested = json_member(field_or_null(event, "error"), "message");
    if (nested && nested->is_string()) return nested->get<std::string>();
    return "Unknown error";
}

}  // namespace

void scale_cost_by_service_tier(Cost& cost, std::string_view tier) {
    double input_factor = 1, output_factor = 1;
    if (tier == "flex") {
        input_factor = output_factor = 0.5;
    } else if (tier == "priority") {
        input_factor = 2.0;
        output_factor = 2.5;
    } else {
        // Any other tier, such as "default", leaves the cost as it is, total included.
        return;
    }
    cost.input *= input_factor;
    cost.output *= output_factor;
    cost.cache_read *= input_factor;
    cost.cache_write *= input_factor;
    // The total is summed again from the scaled parts, because under "priority" input and output
    // grow by different factors and no single factor would fit it.
    cost.total = cost.output + cost.input + cost.cache_read + cost.cache_write;
}

// Reads a delta event without building a tree, as deltas make up the bulk of a stream. No value
// means only that the payload doesn't fit this shape; handle_payload then tries the slower ways,
// so refusing is harmless while a wrong match would lose an event.
std::optional<ResponsesDelta> scan_responses_delta(std::string_view payload) {
    // The members of delta events; past the first three the reader skips them, whatever they hold.
    static constexpr std::array<std::string_view, 9> kMembers = {
        "type",          "delta",           "output_index", "item_id",    "content_index",
        "summary_index", "sequence_number", "logprobs",     "obfuscation"};
    JsonScanner scanner(payload);
    ResponsesDelta delta;
    bool typed = false, has_delta = false;
    auto scanned = read_known_members(scanner, kMembers, [&](std::string_view key) -> Status {
        if (key == "type") {
            std::string_view type;
            if (auto read = read_plain_string(scanner, payload, type); !read) return read;
            auto kind = delta_kind_of_type(type);
            // Stops at the type of an event that is no delta, without reading the rest.
            if (!kind) return outside_fixed_shape();
            delta.kind = *kind;
            typed = true;
            return {};
        }
        if (key == "delta") {
            has_delta = true;
            return scanner.read_string(delta.delta);
        }
        if (key == "output_index") return read_unsigned(scanner, delta.output_index);
        return scanner.skip_value();
    });
    // The text after the object is checked too, and both "type" and "delta" must have been seen. A
    // delta event without "delta" thus goes to handle_event, which takes it as empty.
    if (!scanned || !scanner.finish() || !typed || !has_delta) return std::nullopt;
    return delta;
}

// Recognises three closing events by the type and, for an item's end, the type of its item. The
// other values are skipped without being copied.
std::optional<ResponsesTextEnd> scan_responses_text_end(std::string_view payload) {
    JsonScanner scanner(payload);
    if (scanner.peek() != '{') return std::nullopt;
    std::string_view type, item_type;
    bool typed = false, has_item = false;
    auto scanned = scanner.read_object([&](std::string_view key) -> Status {
        if (key == "type") {
            // A repeated "type" or "item" makes the scan give up, so that the full parse settles
            // what the event says.
            if (auto once = first_time(typed); !once) return once;
            return read_plain_string(scanner, payload, type);
        }
        if (key != "item") return scanner.skip_value();
        if (auto once = first_time(has_item); !once) return once;
        if (scanner.peek() != '{') return outside_fixed_shape();
        bool item_typed = false;
        return scanner.read_object([&](std::string_view item_key) -> Status {
            if (item_key != "type") return scanner.skip_value();
            if (auto once = first_time(item_typed); !once) return once;
            return read_plain_string(scanner, payload, item_type);
        });
    });
    // The types are compared only after the whole payload has been read, because members may come
    // in any order and "item" may stand before "type".
    if (!scanned || !scanner.finish()) return std::nullopt;
    if (type == "response.output_text.done") return ResponsesTextEnd::Text;
    if (type == "response.reasoning_summary_text.done") return ResponsesTextEnd::Summary;
    // The item's type matters here: the end of a function call or a reasoning item carries data
    // that item_done needs, so those must not be swallowed.
    if (type == "response.output_item.done" && item_type == "message")
        return ResponsesTextEnd::MessageItem;
    return std::nullopt;
}

// Returns false only after an error event has been sent, which tells the caller that the stream
// has already had its ending.
bool ResponsesStreamReader::handle_payload(std::string_view payload) {
    // This marker doesn't count as a proper end: only completed sets closed_, and finish reports
    // an error without it.
    if (payload == "[DONE]") return true;
    if (auto delta = scan_responses_delta(payload)) {
        handle_delta(std::move(*delta));
        return true;
    }
    // A long answer's end repeats its whole text, which a tree would copy for nothing.
    if (auto end = scan_responses_text_end(payload)) {
        // The end of a message item falls through both checks, since its text block is closed by
        // the text's own "done" event, or by finish at the latest.
        if (*end == ResponsesTextEnd::Text) close_text();
        if (*end == ResponsesTextEnd::Summary) close_thinking();
        return true;
    }
    auto parsed = parse_json_lenient(payload);
    // A payload that can't be parsed is skipped and the stream goes on.
    if (!parsed) return true;
    return handle_event(*parsed);
}

bool ResponsesStreamReader::handle_event(const Json& event) {
    std::string type = string_field(event, "type");
    if (auto kind = delta_kind_of_type(type)) {
        // A delta that is missing or no string counts as empty, an index that is no unsigned
        // integer as 0.
        handle_delta(ResponsesDelta{*kind, unsigned_field(event, "output_index"),
                                    string_field(event, "delta")});
    } else if (type == "response.created") {
        const Json* id = json_member(field_or_null(event, "response"), "id");
        if (id && id->is_string()) message_.response_id = id->get<std::string>();
    } else if (type == "response.output_item.added") {
        item_added(event);
    } else if (type == "response.content_part.added") {
        if (string_field(field_or_null(event, "part"), "type") == "output_text") {
            // The index is taken before the push, so it is the one the new block gets.
            open_text_ = message_.content.size();
            message_.content.push_back(TextContent{});
            push(AssistantMessageEvent::block_start(AssistantEventKind::TextStart, *open_text_));
        }
    } else if (type == "response.output_text.done") {
        close_text();
    } else if (type == "response.reasoning_summary_text.done") {
        close_thinking();
    } else if (type == "response.function_call_arguments.done") {
        // Brings the call's arguments up to date but sends no end event; that waits for the item's
        // own "done".
        if (auto it = calls_.find(unsigned_field(event, "output_index")); it != calls_.end()) {
            take_complete_arguments(it->second, event);
            if (auto* call = message_.content[it->second.content_index].as_tool_call())
                call->arguments = it->second.arguments.value();
        }
    } else if (type == "response.output_item.done") {
        item_done(event);
    } else if (type == "response.completed" || type == "response.incomplete") {
        // A response cut by its output limit closes with "response.incomplete", whose status
        // says so as a completed one's would.
        completed(event);
    } else if (type == "response.failed") {
        // The message goes out with whatever content it has gathered so far.
        emit_stream_error(sender_, message_, "error",
                          error_event_text(field_or_null(event, "response")));
        return false;
    } else if (type == "error") {
        emit_stream_error(sender_, message_, "error", error_event_text(event));
        return false;
    }
    return true;
}

// Opens a block for reasoning and for function calls. A message item opens nothing here, as its
// text block starts with its content part.
void ResponsesStreamReader::item_added(const Json& event) {
    const Json& item = field_or_null(event, "item");
    std::string kind = string_field(item, "type");
    if (kind == "reasoning") {
        std::optional<std::string> signature;
        if (const Json* id = json_member(item, "id"); id && id->is_string())
            signature = id->get<std::string>();
        open_thinking_ = message_.content.size();
        message_.content.push_back(
            ThinkingContent{SharedText(), std::move(signature), std::nullopt});
        push(
            AssistantMessageEvent::block_start(AssistantEventKind::ThinkingStart, *open_thinking_));
    } else if (kind == "function_call") {
        // Two indexes are in play: the server's output index is the key in calls_, and
        // content_index is the block's place in the message. They can differ, for instance when
        // one message item has two text parts.
        CallEntry entry;
        entry.content_index = message_.content.size();
        message_.content.push_back(ToolCall{string_field(item, "call_id"),
                                            string_field(item, "name"), Json::object(),
                                            std::nullopt});
        std::size_t index = entry.content_index;
        calls_.insert_or_assign(unsigned_field(event, "output_index"), std::move(entry));
        push(AssistantMessageEvent::block_start(AssistantEventKind::ToolCallStart, index));
    }
}

// Adds the piece to the message before sending it on, as the text is moved into the event. A delta
// with no matching open block is dropped.
void ResponsesStreamReader::handle_delta(ResponsesDelta delta) {
    switch (delta.kind) {
        case ResponsesDeltaKind::Text:
            if (!open_text_ || delta.delta.empty()) return;
            if (auto* text = message_.content[*open_text_].as_text())
                text->text.append(delta.delta);
            push_delta(AssistantEventKind::TextDelta, *open_text_, std::move(delta.delta));
            return;
        case ResponsesDeltaKind::Summary:
            if (!open_thinking_ || delta.delta.empty()) return;
            if (auto* thinking = message_.content[*open_thinking_].as_thinking())
                thinking->thinking.append(delta.delta);
            push_delta(AssistantEventKind::ThinkingDelta, *open_thinking_, std::move(delta.delta));
            return;
        case ResponsesDeltaKind::Arguments: {
            auto it = calls_.find(delta.output_index);
            if (it == calls_.end()) return;
            CallEntry& entry = it->second;
            // Pieces are gathered as raw text, since one alone is seldom valid JSON: {"a": and 1}
            // only make sense together. The call's arguments are refreshed after each piece.
            entry.arguments.append(delta.delta);
            if (auto* call = message_.content[entry.content_index].as_tool_call())
                call->arguments = entry.arguments.value();
            push_delta(AssistantEventKind::ToolCallDelta, entry.content_index,
                       std::move(delta.delta));
            return;
        }
    }
}

void ResponsesStreamReader::item_done(const Json& event) {
    const Json& item = field_or_null(event, "item");
    std::string kind = string_field(item, "type");
    if (kind == "function_call") {
        // The end event carries the call's final arguments, so they are completed from the item
        // first.
        auto it = calls_.find(unsigned_field(event, "output_index"));
        if (it == calls_.end()) return;
        take_complete_arguments(it->second, item);
        end_call(it->second);
    } else if (kind == "reasoning" && open_thinking_) {
        // The id in the finished item replaces the one stored at the start, and must be set before
        // close_thinking clears the index of the open block.
        const Json* id = json_member(item, "id");
        auto* thinking = message_.content[*open_thinking_].as_thinking();
        if (id && id->is_string() && thinking)
            thinking->thinking_signature = id->get<std::string>();
        // A reasoning item without summary text never sends a summary "done": its item's end
        // closes the block.
        close_thinking();
    }
}

// The complete text wins over the gathered pieces. If the deltas gave {"a": and the holder has
// {"a":1}, the buffer is started afresh with the latter, not appended to. A missing or empty value
// keeps what the deltas gave.
void ResponsesStreamReader::take_complete_arguments(CallEntry& entry, const Json& holder) {
    // Some compatible servers send the arguments only here, with no deltas before.
    const std::string* complete = nonempty_string_field(holder, "arguments");
    if (!complete || *complete == entry.arguments.text()) return;
    entry.arguments = DeferredToolArguments();
    entry.arguments.append(*complete);
}

// Marks the entry as ended, so that end_unfinished_blocks won't end the call a second time.
void ResponsesStreamReader::end_call(CallEntry& entry) {
    std::size_t index = entry.content_index;
    if (auto* call = message_.content[index].as_tool_call()) {
        call->arguments = entry.arguments.value();
        entry.ended = true;
        push(AssistantMessageEvent::toolcall_end(index, *call));
    }
}

// Does nothing when no text is open, so a late or repeated "done" sends no second end event. The
// end event carries the block's whole text, not just its last piece.
void ResponsesStreamReader::close_text() {
    if (!open_text_) return;
    std::size_t index = *open_text_;
    open_text_.reset();
    const auto* text = message_.content[index].as_text();
    push(AssistantMessageEvent::block_end(AssistantEventKind::TextEnd, index,
                                          text ? text->text : SharedText()));
}

void ResponsesStreamReader::close_thinking() {
    if (!open_thinking_) return;
    std::size_t index = *open_thinking_;
    open_thinking_.reset();
    const auto* thinking = message_.content[index].as_thinking();
    push(AssistantMessageEvent::block_end(AssistantEventKind::ThinkingEnd, index,
                                          thinking ? thinking->thinking : SharedText()));
}

// Covers streams that stop early or leave out their "done" events. With thinking open at 0, a call
// at 1 and text open at 2, the ends go out as 0, 1, 2. The pointers into calls_ hold because
// nothing is added to it or removed meanwhile.
void ResponsesStreamReader::end_unfinished_blocks() {
    // In content order, so that the events read like a stream that closed them itself.
    std::vector<std::pair<std::size_t, CallEntry*>> calls;
    for (auto& [output_index, entry] : calls_)
        if (!entry.ended) calls.emplace_back(entry.content_index, &entry);
    std::sort(calls.begin(), calls.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto call = calls.begin();
    for (std::size_t index = 0; index < message_.content.size(); ++index) {
        // An empty optional equals no index, so a block that is already closed is passed over.
        if (open_text_ == index) close_text();
        if (open_thinking_ == index) close_thinking();
        for (; call != calls.end() && call->first == index; ++call) end_call(*call->second);
    }
}

// Records the usage and the way the response ended; the cost and the done event are left to
// finish.
void ResponsesStreamReader::completed(const Json& event) {
    const Json& response = field_or_null(event, "response");
    if (const Json* usage = json_member(response, "usage"); usage && !usage->is_null()) {
        std::uint64_t input = unsigned_field(*usage, "input_tokens");
        std::uint64_t output = unsigned_field(*usage, "output_tokens");
        std::uint64_t cached =
            unsigned_field(field_or_null(*usage, "input_tokens_details"), "cached_tokens");
        // The server's input count includes the cached tokens, which are kept apart here. Input
        // 1000 with 800 cached and output 50 gives input 200, cache read 800 and total 1050. The
        // comparison keeps the unsigned subtraction from wrapping round if cached is the larger.
        message_.usage.input = input > cached ? input - cached : 0;
        message_.usage.output = output;
        message_.usage.cache_read = cached;
        message_.usage.cache_write = 0;
        message_.usage.total_tokens = input + output;
        message_.usage.cost = Cost{};
    }
    if (string_field(response, "status") == "incomplete") stop_mark_ = StopReason::Length;
    closed_ = true;
}

// Open blocks are ended first, so that their end events come before the closing done or error
// event.
void ResponsesStreamReader::finish(const Model& model,
                                   const std::optional<std::string>& service_tier) {
    end_unfinished_blocks();
    if (!closed_) {
        calculate_cost(model, message_.usage);
        emit_stream_error(sender_, message_, "error", stream_cut_short_text("response.completed"));
        return;
    }
    // The API reports a response with tool calls as simply completed, so the calls themselves
    // decide. A reply cut by its limit keeps Length even if it holds a call.
    if (stop_mark_ == StopReason::Stop) {
        for (const auto& block : message_.content)
            if (block.as_tool_call()) stop_mark_ = StopReason::ToolUse;
    }
    message_.stop_reason = stop_mark_;
    calculate_cost(model, message_.usage);
    // The tier's factors apply to the computed cost, so this must follow calculate_cost, and both
    // must come before the message is put into the done event.
    if (service_tier) scale_cost_by_service_tier(message_.usage.cost, *service_tier);
    push(AssistantMessageEvent::done(std::string(stop_reason_name(stop_mark_)), message_));
}

}  // namespace moxel
