/*
 * Turns a conversation into a Responses API request and runs it as one streamed exchange. The
 * entry task resolves the key and the address, then hands over to a core that takes any address
 * and credential header. That core builds the JSON body from the adapted messages, sends it
 * through run_provider_request and feeds the payloads to a ResponsesStreamReader. One
 * AssistantMessage is shared by the reader and the request runner, so it must outlive both. The
 * service tier is worked out by one helper for the body and for the final cost, so the two agree.
 */
#include "ai/src/providers/openai_responses.h"

#include <utility>

#include "ai/src/providers/copilot_headers.h"
#include "ai/src/providers/openai_responses_stream.h"
#include "ai/src/providers/provider_request.h"
#include "ai/src/providers/tool_call_id.h"
#include "ai/src/transform_messages.h"
#include "config/src/copilot_base_url.h"
#include "platform/src/http_client.h"

namespace moxel {
namespace {

// The Responses API knows no effort above "high".
std::string_view effort_name(ThinkingLevel level) {
    // XHigh and Off leave the switch and get "high" from the last line, which also covers a value
    // outside the enum.
    switch (level) {
        case ThinkingLevel::Minimal:
            return "minimal";
        case ThinkingLevel::Low:
            return "low";
        case ThinkingLevel::Medium:
            return "medium";
        case ThinkingLevel::High:
        case ThinkingLevel::XHigh:
        case ThinkingLevel::Off:
            break;
    }
    return "high";
}

// Parts "ab" and "cd" give "abcd", and content without text parts gives an empty string.
std::string joined_text(const std::vector<ContentBlock>& content) {
    std::string joined;
    for (std::string_view part : collect_text_parts(content)) joined += part;
    return joined;
}

// Text and images keep their order within one user message. Blocks of other kinds are skipped, so
// the content array can end up empty.
Json user_item(const UserMessage& user) {
    Json content = Json::array();
    for (const auto& block : user.content) {
        if (auto* text = block.as_text()) {
            content.push_back(Json{{"type", "input_text"}, {"text", text->text.str()}});
        } else if (auto* image = block.as_image()) {
            // The image travels inline as a data URL: type image/png with data "AAAA" becomes
            // "data:image/png;base64,AAAA". Nothing is encoded here, so the data must already be
            // base64.
            content.push_back(
                Json{{"type", "input_image"},
                     {"image_url", "data:" + image->mime_type + ";base64," + image->data}});
        }
    }
    return Json{{"role", "user"}, {"content", std::move(content)}};
}

// Each block sent becomes an input item of its own, because reasoning and function calls stand
// beside messages in this API, not inside them. The items keep the order of the blocks.
void append_assistant_items(Json& input, const AssistantMessage& assistant) {
    for (const auto& block : assistant.content) {
        if (auto* text = block.as_text()) {
            Json part = Json{{"type", "output_text"}, {"text", text->text.str()}};
            input.push_back(
                Json{{"role", "assistant"}, {"content", Json::array({std::move(part)})}});
        } else if (auto* thinking = block.as_thinking()) {
            // The signature holds the reasoning item's id, as ResponsesStreamReader stored it.
            // Thinking without one has no id to send and is left out.
            if (!thinking->thinking_signature) continue;
            Json summary = Json::array();
            if (!thinking->thinking.empty())
                summary.push_back(
                    Json{{"type", "summary_text"}, {"text", thinking->thinking.str()}});
            input.push_back(Json{{"type", "reasoning"},
                                 {"id", *thinking->thinking_signature},
                                 {"summary", std::move(summary)}});
        } else if (auto* call = block.as_tool_call()) {
            // The API takes arguments as a string of JSON, not as an object. If they can't be
            // written out, "{}" keeps the field a valid object text.
            auto arguments = json_to_string(call->arguments.get());
            input.push_back(Json{{"type", "function_call"},
                                 {"call_id", call->id},
                                 {"name", call->name},
                                 {"arguments", arguments ? *arguments : std::string("{}")}});
        }
    }
}

Json input_items(const std::vector<Message>& messages) {
    Json input = Json::array();
    for (const auto& message : messages) {
        if (auto* user = message.as_user()) {
            input.push_back(user_item(*user));
        } else if (auto* assistant = message.as_assistant()) {
            // A reply that failed or was aborted may end in the middle of a text or of a call's
            // arguments, so none of its blocks are sent back.
            if (assistant->stop_reason == StopReason::Error ||
                assistant->stop_reason == StopReason::Aborted)
                continue;
            append_assistant_items(input, *assistant);
        } else if (auto* result = message.as_tool_result()) {
            // The call_id ties this output to the function_call item that append_assistant_items
            // wrote, so both must carry the same id.
            input.push_back(Json{{"type", "function_call_output"},
                                 {"call_id", result->tool_call_id},
                                 {"output", joined_text(result->content)}});
        }
    }
    return input;
}

// The request's own tier wins over the model's "serviceTier" setting. With neither, the body has
// no tier field and the cost is not scaled.
std::optional<std::string> service_tier_of(const Model& model, const StreamOptions& options) {
    if (options.service_tier) return options.service_tier;
    if (auto tier = model_compat_str(model, "serviceTier")) return std::string(*tier);
    return std::nullopt;
}

}  // namespace

std::string responses_http_error_text(int status, const std::string& body) {
    return "OpenAI Responses API error (" + http_status_text(status) + "): " + body;
}

// Optional settings that are not given are left out of the body, not sent as null, which leaves
// the choice to the server.
Json build_responses_body(const Model& model, const StreamContext& context,
                          const StreamOptions& options) {
    // Azure shares this body but keeps the ids as they are.
    auto messages = transform_messages_for_model(
        context.messages, model,
        model.api == "openai-responses" ? openai_tool_call_id : unchanged_tool_call_id);
    // Off is never passed down; should it be, it asks for no reasoning.
    const std::optional<ThinkingLevel> reasoning = requested_thinking(options);

    Json body = Json::object();
    body["model"] = model.id;
    body["input"] = input_items(messages);
    // ResponsesStreamReader understands only stream events, so the body must ask for a stream.
    body["stream"] = true;
    if (context.system_prompt) body["instructions"] = *context.system_prompt;
    // An empty tool list counts as none, so "tool_choice" is never sent without tools.
    if (context.tools && !context.tools->empty()) {
        Json tools = Json::array();
        // Strict mode makes demands on a schema that a tool's own parameters may not meet, so it
        // is turned off explicitly.
        for (const auto& tool : *context.tools)
            tools.push_back(Json{{"type", "function"},
                                 {"name", tool.name},
                                 {"description", tool.description},
                                 {"parameters", tool.parameters},
                                 {"strict", false}});
        body["tools"] = std::move(tools);
        body["tool_choice"] = "auto";
        body["parallel_tool_calls"] = true;
    }
    if (reasoning) {
        body["reasoning"] =
            Json{{"effort", effort_name(*reasoning)},
                 {"summary", model_compat_str(model, "reasoningSummary").value_or("auto")}};
        // A model's "include" replaces the default list as a whole; the two are not merged.
        const Json* include = model.compat_value("include");
        body["include"] = include ? *include : Json::array({"reasoning.encrypted_content"});
        // Only a JSON boolean counts: the string "true" still gives false.
        const Json* store = model.compat_value("store");
        body["store"] = store && store->is_boolean() ? store->get<bool>() : false;
    }
    // A limit in the options wins even when it is 0, and 0 leaves the field out: options 0 with a
    // model limit of 8192 sends no limit.
    std::uint64_t max_tokens =
        options.max_tokens ? std::uint64_t{*options.max_tokens} : model.max_tokens;
    if (max_tokens != 0) body["max_output_tokens"] = max_tokens;
    if (auto verbosity = model_compat_str(model, "textVerbosity"))
        body["text"] = Json{{"verbosity", *verbosity}};
    // Temperature is sent only when no reasoning is requested.
    if (options.temperature && !reasoning) body["temperature"] = *options.temperature;
    if (auto tier = service_tier_of(model, options)) body["service_tier"] = *tier;
    return body;
}

// The callbacks below capture local variables by reference, so run_provider_request must be done
// with them before this function returns.
void run_responses_stream(const Model& model, const StreamContext& context,
                          const StreamOptions& options, const AssistantEventSender& sender,
                          const std::string& url, const std::string& credential_header,
                          const std::string& credential_value) {
    AssistantMessage message = new_assistant_output(model.api, model.provider, model.id);
    Json body = build_responses_body(model, context, options);

    HttpRequest request;
    request.url = url;
    request.headers.push_back({"content-type", "application/json"});
    request.headers.push_back({credential_header, credential_value});
    request.headers.push_back({"openai-beta", "responses=v1"});
    for (const auto& [name, value] : options.headers) request.headers.push_back({name, value});
    if (model.headers)
        for (const auto& [name, value] : *model.headers) request.headers.push_back({name, value});
    // These headers are computed from the context's own messages, not from the adapted ones in the
    // body.
    if (model.provider == "github-copilot")
        for (auto& header :
             copilot_dynamic_headers(context.messages, messages_have_images(context.messages)))
            request.headers.push_back(std::move(header));
    // The tree is let go once written out: a long prompt is held as the body alone.
    request.body = to_json_text(std::exchange(body, Json()));

    ResponsesStreamReader reader(message, sender);
    run_provider_request(
        std::move(request), options, message, sender,
        ProviderRequestTexts{"request aborted", responses_http_error_text},
        [&](std::string_view payload) { return reader.handle_payload(payload); },
        [&] { reader.finish(model, service_tier_of(model, options)); }, {},
        [&] { return reader.closed(); });
}

// The arguments are taken by value, so the references passed on to run_responses_stream stay valid
// while it runs.
void stream_openai_responses(Model model, StreamContext context, StreamOptions options,
                             AssistantEventSender sender) {
    auto key = resolve_request_api_key(options, model.provider);
    // Without a key no request is made; the error event is the task's whole output.
    if (!key) {
        emit_stream_error(sender, new_assistant_output(model.api, model.provider, model.id),
                          "error", "no API key for " + model.provider);
        return;
    }
    std::string base = model.provider == "github-copilot"
                           ? copilot_base_url_or(*key, model.base_url)
                           : model.base_url;
    // A base ending in "/v1/" gives "/v1/responses", with no double slash.
    std::string url = trim_trailing_slashes(std::move(base)) + "/responses";
    run_responses_stream(model, context, options, sender, url, "authorization", "Bearer " + *key);
}

}  // namespace moxel
