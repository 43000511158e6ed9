/*
 * Builds the JSON request for a Gemini model and hands the streamed reply to a GoogleStreamReader.
 * The messages are adapted to the model first, then content_entry turns each into a role with
 * parts or drops it, and the system prompt, tools and generation settings are added around them.
 * The reader and the request runner share one message by reference, so that message must outlive
 * the request. The API key is settled before anything is built.
 */
#include "ai/src/providers/google_generative_ai.h"

#include "ai/src/provider_keys.h"
#include "ai/src/providers/google_stream.h"
#include "ai/src/providers/provider_request.h"
#include "ai/src/providers/tool_call_id.h"
#include "ai/src/transform_messages.h"
#include "platform/src/http_client.h"

namespace moxel {
namespace {

// Low, Minimal and Off leave the switch and share the 2048 below. With the levels listed and no
// default, a compiler can warn when a new level has no case.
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

// Nothing returned means the message is left out of the request. What is neither a user nor an
// assistant message is taken for a tool result and dereferenced untested, so a fourth kind of
// message would need its own branch before that point.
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
        // A user message without text or images keeps its turn with one empty text, so "parts" is
        // not sent empty.
        if (parts.empty()) parts.push_back(Json{{"text", ""}});
        return Json{{"role", "user"}, {"parts", std::move(parts)}};
    }
    if (auto* assistant = message.as_assistant()) {
        // A failed or aborted answer is left out whole, including text and calls it had finished.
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
        // Blocks other than text and calls add no part above, so an answer made of thinking alone
        // ends here and is dropped.
        if (parts.empty()) return std::nullopt;
        return Json{{"role", "model"}, {"parts", std::move(parts)}};
    }
    const ToolResultMessage& result = *message.as_tool_result();
    std::string joined;
    // The texts are joined without a separator: "ab" and "c" become "abc".
    for (std::string_view part : collect_text_parts(result.content)) joined += part;
    Json response =
        Json{{"name", result.tool_name}, {"response", Json{{"result", std::move(joined)}}}};
    // A tool's result goes back under the user role; the function name inside is what ties it to
    // its call.
    return Json{{"role", "user"},
                {"parts", Json::array({Json{{"functionResponse", std::move(response)}}})}};
}

}  // namespace

// Works on a copy, going down through objects and arrays; other values are copied as they are. For
// example {"type":"object","$schema":"x","items":{"additionalProperties":false}} becomes
// {"type":"object","items":{}}.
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
    // Call ids are passed through unchanged because content_entry writes none of them.
    for (const auto& message :
         transform_messages_for_model(context.messages, model, unchanged_tool_call_id))
        if (auto entry = content_entry(message)) contents.push_back(std::move(*entry));

    Json body = Json::object();
    body["contents"] = std::move(contents);
    if (context.system_prompt && !context.system_prompt->empty())
        body["systemInstruction"] =
            Json{{"parts", Json::array({Json{{"text", *context.system_prompt}}})}};
    // An empty tool list counts as no list. Otherwise the declarations share a single entry of
    // "tools", not one entry per tool.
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
    // The caller's limit wins over the model's own and is not capped by it.
    generation["maxOutputTokens"] =
        options.max_tokens ? std::uint64_t{*options.max_tokens} : model.max_tokens;
    // Thinking and temperature exclude each other here: with High and a temperature of 0.2, only
    // the budget of 16384 is sent.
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
    // Trimming keeps a base that ends in "/" from giving a double slash. "alt=sse" asks for
    // server-sent events, whose payloads the reader takes one at a time.
    request.url = trim_trailing_slashes(model.base_url) + "/v1beta/models/" + model.id +
                  ":streamGenerateContent?alt=sse";
    request.headers.push_back({"content-type", "application/json"});
    request.headers.push_back({"x-goog-api-key", *key});
    request.body = to_json_text(build_google_body(model, context, options));

    GoogleStreamReader reader(message, sender);
    // The payload callback returns true throughout, as no payload is treated as an end mark;
    // finish runs when the body ends, and closed() reports that a finish reason was read.
    run_provider_request(
        std::move(request), options, message, sender, ProviderRequestTexts{"aborted", nullptr},
        [&](std::string_view payload) {
            reader.handle_payload(payload);
            return true;
        },
        [&] { reader.finish(model); }, {}, [&] { return reader.closed(); });
}

}  // namespace moxel
