#include "ai/src/providers/anthropic_stream.h"

#include <array>

#include "ai/src/partial_json.h"
#include "ai/src/provider_keys.h"
#include "ai/src/providers/event_scan.h"
#include "ai/src/providers/provider_request.h"

namespace moxel {
namespace {

// Each delta kind with its "type" and the member that holds its text.
struct AnthropicDeltaName {
    AnthropicDeltaKind kind;
    std::string_view type;
    std::string_view text_member;
};
constexpr std::array<AnthropicDeltaName, 4> kAnthropicDeltaNames = {{
    {AnthropicDeltaKind::Text, "text_delta", "text"},
    {AnthropicDeltaKind::Thinking, "thinking_delta", "thinking"},
    {AnthropicDeltaKind::Signature, "signature_delta", "signature"},
    {AnthropicDeltaKind::ToolInput, "input_json_delta", "partial_json"},
}};

const AnthropicDeltaName* delta_name_of_type(std::string_view type) {
    for (const auto& name : kAnthropicDeltaNames)
        if (name.type == type) return &name;
    return nullptr;
}

std::uint64_t count_of(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

std::string text_of(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

const Json& member_or_null(const Json& object, std::string_view key) {
    static const Json null_value;
    const Json* value = json_member(object, key);
    return value ? *value : null_value;
}

void recount_total(Usage& usage) {
    usage.total_tokens = usage.input + usage.output + usage.cache_read + usage.cache_write;
}

}  // namespace

std::optional<AnthropicBlockDelta> scan_anthropic_block_delta(std::string_view payload) {
    static constexpr std::array<std::string_view, 3> kEventMembers = {"type", "index", "delta"};
    static constexpr std::array<std::string_view, 5> kDeltaMembers = {"type", "text", "thinking",
                                                                      "signature", "partial_json"};
    JsonScanner scanner(payload);
    AnthropicBlockDelta delta;
    bool typed = false, indexed = false;
    std::string_view delta_type;
    std::string_view text_member;  // the one text member the delta holds
    auto read_delta = [&]() -> Status {
        return read_known_members(scanner, kDeltaMembers, [&](std::string_view key) -> Status {
            if (key == "type") return read_plain_string(scanner, payload, delta_type);
            if (!text_member.empty()) return outside_fixed_shape();
            text_member = key;
            return scanner.read_string(delta.text);
        });
    };
    auto scanned = read_known_members(scanner, kEventMembers, [&](std::string_view key) -> Status {
        if (key == "type") {
            std::string_view type;
            if (auto read = read_plain_string(scanner, payload, type); !read) return read;
            typed = true;
            return type == "content_block_delta" ? Status() : outside_fixed_shape();
        }
        if (key == "index") {
            indexed = true;
            return read_unsigned(scanner, delta.index);
        }
        return read_delta();
    });
    if (!scanned || !scanner.finish() || !typed || !indexed) return std::nullopt;
    const AnthropicDeltaName* name = delta_name_of_type(delta_type);
    if (!name || name->text_member != text_member) return std::nullopt;
    delta.kind = name->kind;
    return delta;
}

bool AnthropicStreamReader::handle_payload(std::string_view payload) {
    if (auto delta = scan_anthropic_block_delta(payload)) {
        block_delta(std::move(*delta));
        return true;
    }
    auto parsed = parse_json_lenient(payload);
    if (!parsed) return true;  // not JSON: skipped
    return handle_event(*parsed);
}

bool AnthropicStreamReader::handle_event(const Json& event) {
    std::string type = text_of(event, "type");
    if (type == "message_start") {
        const Json& message = member_or_null(event, "message");
        const Json* id = json_member(message, "id");
        message_.response_id =
            id && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
        const Json& usage = member_or_null(message, "usage");
        message_.usage.input = count_of(usage, "input_tokens");
        message_.usage.output = count_of(usage, "output_tokens");
        message_.usage.cache_read = count_of(usage, "cache_read_input_tokens");
        message_.usage.cache_write = count_of(usage, "cache_creation_input_tokens");
        message_.usage.cost = Cost{};
        recount_total(message_.usage);
    } else if (type == "content_block_start") {
        block_start(event);
    } else if (type == "content_block_delta") {
        block_delta(event);
    } else if (type == "content_block_stop") {
        block_stop(event);
    } else if (type == "message_delta") {
        message_delta(event);
    } else if (type == "message_stop") {
        stopped_ = true;
    } else if (type == "error") {
        const Json& error = member_or_null(event, "error");
        const Json* text = json_member(error, "message");
        emit_stream_error(sender_, message_, "error",
                          text && text->is_string() ? text->get<std::string>() : "anthropic error");
        return false;
    }
    return true;
}

void AnthropicStreamReader::block_start(const Json& event) {
    std::uint64_t index = count_of(event, "index");
    const Json& block = member_or_null(event, "content_block");
    const Json* kind_value = json_member(block, "type");
    std::string kind =
        kind_value && kind_value->is_string() ? kind_value->get<std::string>() : "text";
    std::size_t position = message_.content.size();
    OpenBlock open;
    open.content_index = position;
    AssistantEventKind start_kind;
    if (kind == "thinking" || kind == "redacted_thinking") {
        message_.content.push_back(
            ThinkingContent{SharedText(), std::nullopt, kind == "redacted_thinking"});
        open.kind = BlockKind::Thinking;
        start_kind = AssistantEventKind::ThinkingStart;
    } else if (kind == "tool_use") {
        message_.content.push_back(
            ToolCall{text_of(block, "id"), text_of(block, "name"), Json::object(), std::nullopt});
        open.kind = BlockKind::ToolCall;
        start_kind = AssistantEventKind::ToolCallStart;
    } else {
        message_.content.push_back(TextContent{});
        open.kind = BlockKind::Text;
        start_kind = AssistantEventKind::TextStart;
    }
    open_.insert_or_assign(index, std::move(open));
    push(AssistantMessageEvent::block_start(start_kind, position));
}

void AnthropicStreamReader::block_delta(const Json& event) {
    const Json& delta = member_or_null(event, "delta");
    const AnthropicDeltaName* name = delta_name_of_type(text_of(delta, "type"));
    if (!name) return;
    block_delta(AnthropicBlockDelta{count_of(event, "index"), name->kind,
                                    text_of(delta, name->text_member)});
}

void AnthropicStreamReader::block_delta(AnthropicBlockDelta delta) {
    auto it = open_.find(delta.index);
    if (it == open_.end()) return;
    OpenBlock& open = it->second;
    const std::size_t c = open.content_index;
    ContentBlock* block = c < message_.content.size() ? &message_.content[c] : nullptr;
    std::string& text = delta.text;
    switch (delta.kind) {
        case AnthropicDeltaKind::Text:
            if (block && block->as_text()) block->as_text()->text.append(text);
            push_delta(AssistantEventKind::TextDelta, c, std::move(text));
            break;
        case AnthropicDeltaKind::Thinking:
            if (block && block->as_thinking()) block->as_thinking()->thinking.append(text);
            push_delta(AssistantEventKind::ThinkingDelta, c, std::move(text));
            break;
        case AnthropicDeltaKind::Signature:
            if (block && block->as_thinking()) {
                auto& signature = block->as_thinking()->thinking_signature;
                if (!signature) signature.emplace();
                signature->append(text);
            }
            break;
        case AnthropicDeltaKind::ToolInput:
            open.arguments.append(text);
            if (block && block->as_tool_call())
                block->as_tool_call()->arguments = open.arguments.value();
            push_delta(AssistantEventKind::ToolCallDelta, c, std::move(text));
            break;
    }
}

void AnthropicStreamReader::block_stop(const Json& event) {
    auto it = open_.find(count_of(event, "index"));
    if (it == open_.end()) return;
    OpenBlock open = std::move(it->second);
    open_.erase(it);
    const std::size_t c = open.content_index;
    ContentBlock* block = c < message_.content.size() ? &message_.content[c] : nullptr;
    switch (open.kind) {
        case BlockKind::Text: {
            SharedText text = block && block->as_text() ? block->as_text()->text : SharedText();
            push(AssistantMessageEvent::block_end(AssistantEventKind::TextEnd, c, std::move(text)));
            break;
        }
        case BlockKind::Thinking: {
            SharedText text =
                block && block->as_thinking() ? block->as_thinking()->thinking : SharedText();
            push(AssistantMessageEvent::block_end(AssistantEventKind::ThinkingEnd, c,
                                                  std::move(text)));
            break;
        }
        case BlockKind::ToolCall: {
            if (block && block->as_tool_call())
                block->as_tool_call()->arguments = parse_tool_arguments(open.arguments.text());
            AssistantMessageEvent end = AssistantMessageEvent::toolcall_end(c, ToolCall{});
            if (block && block->as_tool_call()) {
                end.tool_call = *block->as_tool_call();
            } else {
                end.tool_call.reset();  // past the end: an empty text block stands in
            }
            push(std::move(end));
            break;
        }
    }
}

void AnthropicStreamReader::message_delta(const Json& event) {
    const Json& delta = member_or_null(event, "delta");
    if (const Json* reason = json_member(delta, "stop_reason"); reason && reason->is_string()) {
        std::string text = reason->get<std::string>();
        if (text == "max_tokens") {
            stop_reason_ = StopReason::Length;
        } else if (text == "tool_use") {
            stop_reason_ = StopReason::ToolUse;
        } else if (text == "refusal") {
            stop_reason_ = StopReason::Error;
        } else {
            stop_reason_ = StopReason::Stop;
        }
    }
    if (const Json* usage = json_member(event, "usage")) {
        auto update = [&](std::uint64_t& field, std::string_view key) {
            if (const Json* value = json_member(*usage, key); value && value->is_number_unsigned())
                field = value->get<std::uint64_t>();
        };
        // The final input count comes here too, and with server tools it is far larger than
        // the one of message_start; taking it keeps all counts from one reading.
        update(message_.usage.input, "input_tokens");
        update(message_.usage.output, "output_tokens");
        update(message_.usage.cache_read, "cache_read_input_tokens");
        update(message_.usage.cache_write, "cache_creation_input_tokens");
    }
    recount_total(message_.usage);
}

void AnthropicStreamReader::finish(const Model& model) {
    calculate_cost(model, message_.usage);
    if (!stopped_) {
        emit_stream_error(sender_, message_, "error", stream_cut_short_text("message_stop"));
        return;
    }
    message_.stop_reason = stop_reason_;
    std::string reason = stop_reason_ == StopReason::Length    ? "length"
                         : stop_reason_ == StopReason::ToolUse ? "toolUse"
                                                               : "stop";
    push(AssistantMessageEvent::done(std::move(reason), message_));
}

}  // namespace moxel
