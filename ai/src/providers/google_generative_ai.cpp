#include "ai/src/providers/google_generative_ai.h"

#include "ai/src/provider_keys.h"
#include "ai/src/providers/event_fields.h"
#include "ai/src/providers/provider_request.h"
#include "ai/src/providers/tool_call_id.h"
#include "ai/src/transform_messages.h"
#include "platform/src/http_client.h"

namespace moxel {
namespace {

std::uint32_t thinking_budget(ThinkingLevel level) {
    switch (level) {
        case ThinkingLevel::Medium:
            return 8192;
        case ThinkingLevel::High:
        case ThinkingLevel::XHigh:
            return 16384;
        case ThinkingLevel::Off:
        case ThinkingLevel::Minimal:
        case ThinkingLevel::Low:
            break;
    }
    return 2048;
}

std::optional<Json> content_entry(const Message& message) {
    if (auto* user = message.as_user()) {
        Json parts = Json::array();
        for (const auto& block : user->content) {
            if (auto* text = block.as_text()) {
                parts.push_back(Json{{"text", text->text.str()}});
            } else if (auto* image = block.as_image()) {
                parts.push_back(Json{
                    {"inlineData", Json{{"mimeType", image->mime_type}, {"data", image->data}}}});
            }
        }
        if (parts.empty()) parts.push_back(Json{{"text", ""}});
        return Json{{"role", "user"}, {"parts", std::move(parts)}};
    }
    if (auto* assistant = message.as_assistant()) {
        if (assistant->stop_reason == StopReason::Error ||
            assistant->stop_reason == StopReason::Aborted)
            return std::nullopt;
        Json parts = Json::array();
        for (const auto& block : assistant->content) {
            if (auto* text = block.as_text()) {
                parts.push_back(Json{{"text", text->text.str()}});
            } else if (auto* call = block.as_tool_call()) {
                parts.push_back(Json{
                    {"functionCall", Json{{"name", call->name}, {"args", call->arguments.get()}}}});
            }
        }
        if (parts.empty()) return std::nullopt;
        return Json{{"role", "model"}, {"parts", std::move(parts)}};
    }
    const ToolResultMessage& result = *message.as_tool_result();
    std::string joined;
    for (std::string_view part : collect_text_parts(result.content)) joined += part;
    Json response =
        Json{{"name", result.tool_name}, {"response", Json{{"result", std::move(joined)}}}};
    return Json{{"role", "user"},
                {"parts", Json::array({Json{{"functionResponse", std::move(response)}}})}};
}

// Reads the streamed candidate chunks into the message under construction.
class GoogleStreamReader {
  public:
    GoogleStreamReader(AssistantMessage& message, const AssistantEventSender& sender)
        : message_(message), sender_(sender) {}

    void handle_payload(std::string_view payload) {
        auto parsed = parse_json_lenient(payload);
        if (!parsed) return;
        const Json& chunk = *parsed;
        if (const Json* candidates = json_member(chunk, "candidates");
            candidates && candidates->is_array() && !candidates->empty()) {
            const Json& candidate = candidates->front();
            if (const Json* parts = json_member(field_or_null(candidate, "content"), "parts");
                parts && parts->is_array())
                for (const auto& part : *parts) handle_part(part);
            if (const Json* reason = json_member(candidate, "finishReason");
                reason && reason->is_string())
                length_mark_ = reason->get_ref<const std::string&>() == "MAX_TOKENS";
        }
        if (const std::string* reason =
                nonempty_string_field(field_or_null(chunk, "promptFeedback"), "blockReason"))
            block_reason_ = *reason;
        if (const Json* usage = json_member(chunk, "usageMetadata")) {
            std::uint64_t prompt = unsigned_field(*usage, "promptTokenCount");
            std::uint64_t cached = unsigned_field(*usage, "cachedContentTokenCount");
            std::uint64_t candidates_tokens = unsigned_field(*usage, "candidatesTokenCount");
            std::uint64_t thoughts = unsigned_field(*usage, "thoughtsTokenCount");
            message_.usage.input = prompt > cached ? prompt - cached : 0;
            message_.usage.output = candidates_tokens + thoughts;
            message_.usage.cache_read = cached;
            message_.usage.cache_write = 0;
            message_.usage.total_tokens = prompt + candidates_tokens + thoughts;
            message_.usage.cost = Cost{};
        }
    }

    void finish(const Model& model) {
        if (open_text_) {
            const auto* text = message_.content[*open_text_].as_text();
            push(AssistantMessageEvent::block_end(AssistantEventKind::TextEnd, *open_text_,
                                                  text ? text->text : SharedText()));
        }
        calculate_cost(model, message_.usage);
        if (block_reason_) {
            // A blocked prompt gets no candidates: without this it would read as an empty answer.
            emit_stream_error(sender_, message_, "error", "Prompt blocked: " + *block_reason_);
            return;
        }
        StopReason reason = length_mark_ ? StopReason::Length
                            : tool_mark_ ? StopReason::ToolUse
                                         : StopReason::Stop;
        message_.stop_reason = reason;
        push(AssistantMessageEvent::done(std::string(stop_reason_name(reason)), message_));
    }

  private:
    void push(AssistantMessageEvent event) const { sender_.push(std::move(event), message_); }

    void handle_part(const Json& part) {
        if (const Json* function = json_member(part, "functionCall")) {
            tool_mark_ = true;
            const Json* args = json_member(*function, "args");
            // Ids unique across the conversation, not per response: a later switch to a provider
            // that checks ids must not meet the same id twice.
            ToolCall call{generated_tool_call_id(), string_field(*function, "name"),
                          args ? *args : Json(nullptr), std::nullopt};
            std::size_t index = message_.content.size();
            message_.content.push_back(call);
            push(AssistantMessageEvent::block_start(AssistantEventKind::ToolCallStart, index));
            push(AssistantMessageEvent::toolcall_end(index, std::move(call)));
            return;
        }
        const std::string* text = nonempty_string_field(part, "text");
        if (!text) return;
        if (!open_text_) {
            open_text_ = message_.content.size();
            message_.content.push_back(TextContent{});
            push(AssistantMessageEvent::block_start(AssistantEventKind::TextStart, *open_text_));
        }
        if (auto* block = message_.content[*open_text_].as_text()) block->text.append(*text);
        push(AssistantMessageEvent::block_delta(AssistantEventKind::TextDelta, *open_text_, *text));
    }

    AssistantMessage& message_;
    const AssistantEventSender& sender_;
    std::optional<std::size_t> open_text_;
    bool length_mark_ = false;
    bool tool_mark_ = false;
    std::optional<std::string> block_reason_;  // the prompt was refused before any answer
};

}  // namespace

Json clean_google_schema(const Json& schema) {
    if (schema.is_object()) {
        Json cleaned = Json::object();
        for (const auto& [key, value] : schema.items()) {
            if (key == "additionalProperties" || key == "$schema") continue;
            cleaned[key] = clean_google_schema(value);
        }
        return cleaned;
    }
    if (schema.is_array()) {
        Json cleaned = Json::array();
        for (const auto& element : schema) cleaned.push_back(clean_google_schema(element));
        return cleaned;
    }
    return schema;
}

Json build_google_body(const Model& model, const StreamContext& context,
                       const StreamOptions& options) {
    Json contents = Json::array();
    for (const auto& message :
         transform_messages_for_model(context.messages, model, unchanged_tool_call_id))
        if (auto entry = content_entry(message)) contents.push_back(std::move(*entry));

    Json body = Json::object();
    body["contents"] = std::move(contents);
    if (context.system_prompt && !context.system_prompt->empty())
        body["systemInstruction"] =
            Json{{"parts", Json::array({Json{{"text", *context.system_prompt}}})}};
    if (context.tools && !context.tools->empty()) {
        Json declarations = Json::array();
        for (const auto& tool : *context.tools)
            declarations.push_back(Json{{"name", tool.name},
                                        {"description", tool.description},
                                        {"parameters", clean_google_schema(tool.parameters)}});
        body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    }
    // Off is never passed down; should it be, it asks for no thinking.
    const std::optional<ThinkingLevel> reasoning = requested_thinking(options);
    Json generation = Json::object();
    generation["maxOutputTokens"] =
        options.max_tokens ? std::uint64_t{*options.max_tokens} : model.max_tokens;
    if (reasoning) {
        generation["thinkingConfig"] = Json{{"thinkingBudget", thinking_budget(*reasoning)}};
    } else if (options.temperature) {
        generation["temperature"] = *options.temperature;
    }
    body["generationConfig"] = std::move(generation);
    return body;
}

void stream_google_generative_ai(Model model, StreamContext context, StreamOptions options,
                                 AssistantEventSender sender) {
    AssistantMessage message = new_assistant_output(model.api, model.provider, model.id);
    auto key = resolve_request_api_key(options, model.provider);
    if (!key) {
        emit_stream_error(sender, std::move(message), "error", "no API key for google");
        return;
    }
    HttpRequest request;
    request.url = trim_trailing_slashes(model.base_url) + "/v1beta/models/" + model.id +
                  ":streamGenerateContent?alt=sse";
    request.headers.push_back({"content-type", "application/json"});
    request.headers.push_back({"x-goog-api-key", *key});
    request.body = to_json_text(build_google_body(model, context, options));

    GoogleStreamReader reader(message, sender);
    run_provider_request(
        std::move(request), options, message, sender, ProviderRequestTexts{"aborted", nullptr},
        [&](std::string_view payload) {
            reader.handle_payload(payload);
            return true;
        },
        [&] { reader.finish(model); });
}

}  // namespace moxel
