/*
 * Turns the payloads of a Gemini stream into message content and events. A payload is first tried
 * by a scan that fills a GoogleTextChunk without building a JSON tree; what the scan refuses is
 * parsed whole and goes to handle_chunk. Both ways end in the same handlers in the same order, so
 * a change to one must be matched in the other. Marks for the finish reason, tool use and a
 * blocked prompt gather until finish, which comes after the last payload and pushes the closing
 * events.
 */
#include "ai/src/providers/google_stream.h"

#include <array>
#include <utility>

#include "ai/src/provider_keys.h"
#include "ai/src/providers/event_fields.h"
#include "ai/src/providers/event_scan.h"
#include "ai/src/providers/provider_request.h"
#include "ai/src/providers/tool_call_id.h"

namespace moxel {
namespace {

// A part with a text, or with none (a thought's signature alone); a function call stops.
Status read_text_part(JsonScanner& scanner, std::vector<std::string>& texts) {
    // The value of "thought" is not looked at, in step with handle_part, so both ways judge a part
    // by its text.
    static constexpr std::array<std::string_view, 3> kMembers = {"text", "thought",
                                                                 "thoughtSignature"};
    return read_known_members(scanner, kMembers, [&](std::string_view key) -> Status {
        // The string is added before it is read. If reading fails, a partial text may stay in the
        // list, but the chunk is then thrown away. Empty texts are left for handle_text to drop.
        if (key == "text") return scanner.read_string(texts.emplace_back());
        return scanner.skip_value();
    });
}

Status read_first_candidate(JsonScanner& scanner, GoogleTextChunk& chunk) {
    // Past the first two, members the reader skips whatever they hold.
    static constexpr std::array<std::string_view, 7> kMembers = {
        "content",          "finishReason",     "index", "safetyRatings", "avgLogprobs",
        "citationMetadata", "groundingMetadata"};
    static constexpr std::array<std::string_view, 2> kContentMembers = {"parts", "role"};
    // Values are stored in the chunk instead of being handled on the spot, so texts still come
    // before the finish reason when "finishReason" stands first in the JSON.
    return read_known_members(scanner, kMembers, [&](std::string_view key) -> Status {
        if (key == "finishReason") return scanner.read_string(chunk.finish_reason.emplace());
        if (key != "content") return scanner.skip_value();
        return read_known_members(scanner, kContentMembers, [&](std::string_view member) {
            if (member == "role") return scanner.skip_value();
            // Anything but an array ends the scan, and the general reader decides; it passes over
            // such "parts".
            if (scanner.peek() != '[') return outside_fixed_shape();
            return scanner.read_array([&] { return read_text_part(scanner, chunk.texts); });
        });
    });
}

Status read_candidates(JsonScanner& scanner, GoogleTextChunk& chunk) {
    if (scanner.peek() != '[') return outside_fixed_shape();
    // std::exchange returns the old value, so it gives true once: of three candidates the first is
    // read and two are skipped. handle_chunk likewise takes the front one.
    bool first = true;
    return scanner.read_array([&]() -> Status {
        // Only the first candidate is read; the others are skipped as they are.
        if (!std::exchange(first, false)) return scanner.skip_value();
        return read_first_candidate(scanner, chunk);
    });
}

Status read_usage_metadata(JsonScanner& scanner, GoogleUsage& usage) {
    // Past the first four, counts and details the reader skips whatever they hold.
    static constexpr std::array<std::string_view, 11> kMembers = {"promptTokenCount",
                                                                  "cachedContentTokenCount",
                                                                  "candidatesTokenCount",
                                                                  "thoughtsTokenCount",
                                                                  "totalTokenCount",
                                                                  "toolUsePromptTokenCount",
                                                                  "promptTokensDetails",
                                                                  "cacheTokensDetails",
                                                                  "candidatesTokensDetails",
                                                                  "toolUsePromptTokensDetails",
                                                                  "trafficType"};
    // Counts not present keep their 0. "totalTokenCount" is skipped because handle_usage works out
    // the total itself.
    return read_known_members(scanner, kMembers, [&](std::string_view key) -> Status {
        if (key == "promptTokenCount") return read_unsigned(scanner, usage.prompt);
        if (key == "cachedContentTokenCount") return read_unsigned(scanner, usage.cached);
        if (key == "candidatesTokenCount") return read_unsigned(scanner, usage.candidates);
        if (key == "thoughtsTokenCount") return read_unsigned(scanner, usage.thoughts);
        return scanner.skip_value();
    });
}

}  // namespace

std::optional<GoogleTextChunk> scan_google_text_chunk(std::string_view payload) {
    // Past the first two, members the reader skips whatever they hold; "promptFeedback" is not
    // among them, as a blocked prompt is rare and read whole.
    static constexpr std::array<std::string_view, 5> kMembers = {
        "candidates", "usageMetadata", "modelVersion", "responseId", "createTime"};
    JsonScanner scanner(payload);
    GoogleTextChunk chunk;
    auto scanned = read_known_members(scanner, kMembers, [&](std::string_view key) -> Status {
        if (key == "candidates") return read_candidates(scanner, chunk);
        // The usage is set before its members are read, so an empty "usageMetadata" object counts
        // as zeros, as it does in handle_chunk.
        if (key == "usageMetadata") return read_usage_metadata(scanner, chunk.usage.emplace());
        return scanner.skip_value();
    });
    // Nothing has touched the message or pushed an event by now, so after a failed scan the same
    // payload can be read again from its start without doubling text.
    if (!scanned || !scanner.finish()) return std::nullopt;
    return chunk;
}

void GoogleStreamReader::handle_payload(std::string_view payload) {
    if (auto chunk = scan_google_text_chunk(payload)) {
        // The steps of handle_chunk, in its order.
        for (std::string& text : chunk->texts) handle_text(std::move(text));
        if (chunk->finish_reason) handle_finish_reason(*chunk->finish_reason);
        if (chunk->usage) handle_usage(*chunk->usage);
        return;
    }
    auto parsed = parse_json_lenient(payload);
    // A payload that even the lenient parser can't read is dropped, and the stream goes on.
    if (!parsed) return;
    handle_chunk(*parsed);
}

// Members that are missing or of the wrong type are passed over, so one odd field does not cost
// the rest of the chunk.
void GoogleStreamReader::handle_chunk(const Json& chunk) {
    if (const Json* candidates = json_member(chunk, "candidates");
        candidates && candidates->is_array() && !candidates->empty()) {
        const Json& candidate = candidates->front();
        if (const Json* parts = json_member(field_or_null(candidate, "content"), "parts");
            parts && parts->is_array())
            for (const auto& part : *parts) handle_part(part);
        if (const Json* reason = json_member(candidate, "finishReason");
            reason && reason->is_string())
            handle_finish_reason(reason->get_ref<const std::string&>());
    }
    // The reason is only kept here and reported by finish. An empty reason does not count as a
    // block.
    if (const std::string* reason =
            nonempty_string_field(field_or_null(chunk, "promptFeedback"), "blockReason"))
        block_reason_ = *reason;
    if (const Json* usage = json_member(chunk, "usageMetadata")) {
        handle_usage(GoogleUsage{unsigned_field(*usage, "promptTokenCount"),
                                 unsigned_field(*usage, "cachedContentTokenCount"),
                                 unsigned_field(*usage, "candidatesTokenCount"),
                                 unsigned_field(*usage, "thoughtsTokenCount")});
    }
}

// The counts replace the earlier ones and are not added up, so the last usage wins. The prompt
// count includes the cached tokens: prompt 100, cached 30, candidates 20 and thoughts 5 give input
// 70, output 25, cache_read 30 and total 125. Should cached exceed prompt, input is 0, as the
// unsigned difference would wrap.
void GoogleStreamReader::handle_usage(const GoogleUsage& usage) {
    message_.usage.input = usage.prompt > usage.cached ? usage.prompt - usage.cached : 0;
    message_.usage.output = usage.candidates + usage.thoughts;
    message_.usage.cache_read = usage.cached;
    message_.usage.cache_write = 0;
    message_.usage.total_tokens = usage.prompt + usage.candidates + usage.thoughts;
    message_.usage.cost = Cost{};
}

void GoogleStreamReader::finish(const Model& model) {
    // The cost comes before the exits below, so a message that ends in an error carries it too.
    calculate_cost(model, message_.usage);
    // Tested before finish_seen_, since a blocked prompt without a finish reason would otherwise
    // be reported as cut short.
    if (block_reason_) {
        // A blocked prompt gets no candidates: without this it would read as an empty answer.
        emit_stream_error(sender_, message_, "error", "Prompt blocked: " + *block_reason_);
        return;
    }
    if (!finish_seen_) {
        emit_stream_error(sender_, message_, "error", stream_cut_short_text("finishReason"));
        return;
    }
    // At most one text block is opened per answer, and tool calls were already ended in
    // handle_part, so this is the one end event left.
    if (open_text_) {
        const auto* text = message_.content[*open_text_].as_text();
        push(AssistantMessageEvent::block_end(AssistantEventKind::TextEnd, *open_text_,
                                              text ? text->text : SharedText()));
    }
    // The token limit outranks a tool call, whose arguments might be incomplete. Otherwise a
    // function call seen in the parts decides on ToolUse, whatever the finish reason said.
    StopReason reason = length_mark_ ? StopReason::Length
                        : tool_mark_ ? StopReason::ToolUse
                                     : StopReason::Stop;
    message_.stop_reason = reason;
    push(AssistantMessageEvent::done(std::string(stop_reason_name(reason)), message_));
}

// A function call comes whole in one part, so its start and end events follow each other with no
// delta between. A part with both a call and a text is read as the call alone.
void GoogleStreamReader::handle_part(const Json& part) {
    if (const Json* function = json_member(part, "functionCall")) {
        tool_mark_ = true;
        const Json* args = json_member(*function, "args");
        // Ids unique across the conversation, not per response: a later switch to a provider
        // that checks ids must not meet the same id twice.
        ToolCall call{generated_tool_call_id(), string_field(*function, "name"),
                      args ? *args : Json(nullptr), std::nullopt};
        // Taken before the block is added, so it is the new block's position. The call is copied
        // into the message first and then moved into the end event.
        std::size_t index = message_.content.size();
        message_.content.push_back(call);
        push(AssistantMessageEvent::block_start(AssistantEventKind::ToolCallStart, index));
        push(AssistantMessageEvent::toolcall_end(index, std::move(call)));
        return;
    }
    if (const std::string* text = nonempty_string_field(part, "text")) handle_text(*text);
}

// The answer's text gathers in one block even around a call: "Hi", a call, then " there" give
// block 0 "Hi there" and block 1 the call.
void GoogleStreamReader::handle_text(std::string text) {
    // Without this an empty text would open a block and push an empty delta.
    if (text.empty()) return;
    if (!open_text_) {
        open_text_ = message_.content.size();
        message_.content.push_back(TextContent{});
        push(AssistantMessageEvent::block_start(AssistantEventKind::TextStart, *open_text_));
    }
    // The block grows before the event goes out, because the event is sent along with the message
    // and takes the text by move.
    if (auto* block = message_.content[*open_text_].as_text()) block->text.append(text);
    push_delta(AssistantEventKind::TextDelta, *open_text_, std::move(text));
}

}  // namespace moxel
