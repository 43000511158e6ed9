/*
 * Turns a model, a conversation and options into the URL, headers and JSON body of an Anthropic
 * Messages request. The history is converted to wire messages first, then the system text, tools
 * and thinking settings are added, and the headers come last. The form of the credential and the
 * provider name together decide the authentication header, while the credential alone decides the
 * extra system text and the OAuth beta flags. If caching is on, the same cache mark is placed at
 * the end of the messages, the system text and, where the model supports it, the tools.
 */
#include "ai/src/providers/anthropic_request.h"

#include <algorithm>
#include <cctype>

#include "ai/src/providers/copilot_headers.h"
#include "ai/src/providers/provider_request.h"
#include "config/src/copilot_base_url.h"
#include "platform/src/utf8.h"

namespace moxel {

std::optional<Json> anthropic_cache_control(CacheRetention retention) {
    switch (retention) {
        case CacheRetention::None:
            return std::nullopt;
        case CacheRetention::Short:
            return Json{{"type", "ephemeral"}};
        case CacheRetention::Long:
            return Json{{"type", "ephemeral"}, {"ttl", "1h"}};
    }
    return std::nullopt;
}

// Each character of the id yields one output byte, up to 64, and anything but an ASCII letter,
// digit or '-' becomes '_': "call|é1" gives "call__1", the two-byte é counting once. Calls and
// their results must both pass through here, or their ids would no longer match. A second pass
// changes nothing, because '_' maps to itself.
std::string anthropic_tool_id(std::string_view id) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < id.size() && characters < 64; ++characters) {
        const auto c = static_cast<unsigned char>(id[i]);
        const std::size_t length = utf8_sequence_length(id[i]);
        out.push_back(length == 1 && (std::isalnum(c) || c == '-') ? static_cast<char>(c) : '_');
        i += length;
    }
    return out;
}

// Used for user messages and tool results alike. Blocks that are neither text nor image are left
// out, and the returned array is never empty.
Json anthropic_content_blocks(const std::vector<ContentBlock>& content) {
    Json blocks = Json::array();
    bool has_text = false, has_image = false;
    for (const auto& block : content) {
        if (auto* text = block.as_text()) {
            blocks.push_back(Json{{"type", "text"}, {"text", text->text.str()}});
            has_text = true;
        } else if (auto* image = block.as_image()) {
            Json source{
                {"type", "base64"}, {"media_type", image->mime_type}, {"data", image->data}};
            blocks.push_back(Json{{"type", "image"}, {"source", std::move(source)}});
            has_image = true;
        }
    }
    // Images without any text get a short text block in front of them.
    if (has_image && !has_text)
        blocks.insert(blocks.begin(), Json{{"type", "text"}, {"text", "(see attached image)"}});
    if (blocks.empty()) blocks.push_back(Json{{"type", "text"}, {"text", ""}});
    return blocks;
}

namespace {

Json assistant_blocks(const AssistantMessage& message) {
    Json blocks = Json::array();
    for (const auto& block : message.content) {
        if (auto* text = block.as_text()) {
            blocks.push_back(Json{{"type", "text"}, {"text", text->text.str()}});
        } else if (auto* thinking = block.as_thinking()) {
            // For a redacted block the signature field carries the opaque data to send back.
            // Without it there is nothing to send, and the block is dropped.
            if (thinking->redacted.value_or(false)) {
                if (thinking->thinking_signature)
                    blocks.push_back(Json{{"type", "redacted_thinking"},
                                          {"data", *thinking->thinking_signature}});
            } else if (thinking->thinking_signature) {
                blocks.push_back(Json{{"type", "thinking"},
                                      {"thinking", thinking->thinking.str()},
                                      {"signature", *thinking->thinking_signature}});
            } else {
                // The API takes thinking blocks back only with their signature, so unsigned
                // thinking is passed on as ordinary text.
                blocks.push_back(Json{{"type", "text"}, {"text", thinking->thinking.str()}});
            }
        } else if (auto* call = block.as_tool_call()) {
            blocks.push_back(Json{{"type", "tool_use"},
                                  {"id", anthropic_tool_id(call->id)},
                                  {"name", call->name},
                                  {"input", call->arguments.get()}});
        }
    }
    return blocks;
}

Json wire_messages(const std::vector<Message>& messages) {
    Json out = Json::array();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& message = messages[i];
        if (auto* user = message.as_user()) {
            out.push_back(
                Json{{"role", "user"}, {"content", anthropic_content_blocks(user->content)}});
        } else if (auto* assistant = message.as_assistant()) {
            // A reply that failed or was aborted may be incomplete, so it is not replayed to the
            // model.
            if (assistant->stop_reason == StopReason::Error ||
                assistant->stop_reason == StopReason::Aborted)
                continue;
            Json blocks = assistant_blocks(*assistant);
            // The blocks can all have been dropped, for example a lone redacted block without
            // data; the message is then left out, not sent with empty content.
            if (!blocks.empty())
                out.push_back(Json{{"role", "assistant"}, {"content", std::move(blocks)}});
        } else {
            // A run of tool results is one user message.
            Json results = Json::array();
            // Relies on the current message being a tool result: for another kind this loop would
            // consume nothing and the outer loop would not advance.
            for (; i < messages.size() && messages[i].as_tool_result(); ++i) {
                const auto* result = messages[i].as_tool_result();
                results.push_back(Json{{"type", "tool_result"},
                                       {"tool_use_id", anthropic_tool_id(result->tool_call_id)},
                                       {"content", anthropic_content_blocks(result->content)},
                                       {"is_error", result->is_error}});
            }
            // The inner loop stops one past the run, and the outer loop adds one again. With
            // results at 2 and 3 it stops at 4, steps back to 3, and the outer loop goes on at 4;
            // without this step message 4 would be skipped.
            --i;
            out.push_back(Json{{"role", "user"}, {"content", std::move(results)}});
        }
    }
    return out;
}

bool eager_tool_streaming(const Model& model) {
    // The model's own setting wins, but only if it is a boolean; otherwise the provider name
    // decides.
    if (const Json* value = model.compat_value("supportsEagerToolInputStreaming");
        value && value->is_boolean())
        return value->get<bool>();
    return model.provider != "fireworks";
}

// Tokens set aside for thinking. The caller raises max_tokens where needed so that the budget fits
// below it.
std::uint64_t thinking_budget(ThinkingLevel level) {
    switch (level) {
        case ThinkingLevel::Minimal:
            return 1024;
        case ThinkingLevel::Low:
            return 2048;
        case ThinkingLevel::Medium:
            return 8192;
        case ThinkingLevel::High:
            return 16384;
        default:
            return 24576;
    }
}

// Adaptive thinking takes an effort word instead of a token budget, so several levels share one
// word: levels other than the three listed become "high".
std::string_view adaptive_effort(ThinkingLevel level) {
    switch (level) {
        case ThinkingLevel::Minimal:
        case ThinkingLevel::Low:
            return "low";
        case ThinkingLevel::Medium:
            return "medium";
        default:
            return "high";
    }
}

}  // namespace

AnthropicRequest build_anthropic_request(const Model& model, const StreamContext& context,
                                         const std::vector<Message>& messages,
                                         const StreamOptions& options,
                                         const std::string& credential) {
    // The credential's prefix alone marks it as an OAuth token, whatever the provider. This one
    // flag selects the system text, bearer authentication and two beta flags, which belong
    // together.
    const bool oauth = credential.starts_with(kAnthropicOAuthTokenPrefix);
    const bool copilot = model.provider == "github-copilot";
    const AnthropicCompat compat = anthropic_compat_of(model);
    const bool eager = eager_tool_streaming(model);
    const auto cache = anthropic_cache_control(options.cache_retention);

    Json wire = wire_messages(messages);
    // A cache mark covers the prompt up to the block that carries it, so it goes on the last block
    // of the last user-role message. That may be a run of tool results, since those are sent as
    // user too. This must happen before `wire` is moved into the body.
    if (cache) {
        for (auto it = wire.rbegin(); it != wire.rend(); ++it) {
            if ((*it)["role"] != "user") continue;
            Json& content = (*it)["content"];
            if (content.is_array() && !content.empty()) content.back()["cache_control"] = *cache;
            break;
        }
    }

    Json body = Json::object();
    body["model"] = model.id;
    std::uint64_t max_tokens = options.max_tokens ? *options.max_tokens : model.max_tokens;
    body["max_tokens"] = max_tokens;
    body["messages"] = std::move(wire);
    body["stream"] = true;

    Json system = Json::array();
    // The fixed text goes before the caller's prompt, so the cache mark on the last entry covers
    // both.
    if (oauth) system.push_back(Json{{"type", "text"}, {"text", kClaudeCodeSystemText}});
    if (context.system_prompt && !context.system_prompt->empty())
        system.push_back(Json{{"type", "text"}, {"text", *context.system_prompt}});
    if (!system.empty()) {
        if (cache) system.back()["cache_control"] = *cache;
        body["system"] = std::move(system);
    }

    const bool has_tools = context.tools && !context.tools->empty();
    if (has_tools) {
        Json tools = Json::array();
        for (const auto& tool : *context.tools) {
            Json entry{{"name", tool.name},
                       {"description", tool.description},
                       {"input_schema", tool.parameters}};
            if (eager) entry["eager_input_streaming"] = true;
            tools.push_back(std::move(entry));
        }
        // Marking the last tool is enough to cover the whole list. `tools` has at least one entry
        // here because of the check above.
        if (compat.supports_cache_control_on_tools && cache) tools.back()["cache_control"] = *cache;
        body["tools"] = std::move(tools);
    }

    // A temperature set by the caller is dropped when reasoning is requested, as thinking does not
    // combine with a changed temperature.
    if (!options.reasoning && options.temperature) body["temperature"] = *options.temperature;
    if (options.reasoning) {
        if (compat.force_adaptive_thinking) {
            body["thinking"] = Json{{"type", "adaptive"}, {"display", "summarized"}};
            body["output_config"] = Json{{"effort", adaptive_effort(*options.reasoning)}};
        } else {
            std::uint64_t budget = thinking_budget(*options.reasoning);
            // The thinking budget counts against max_tokens and must stay below it, so the limit
            // set earlier is raised to leave at least 1024 tokens for the answer. At Medium, a
            // limit of 4096 becomes 8192 + 1024 = 9216, while 32000 stays as it is.
            body["max_tokens"] = std::max(max_tokens, budget + 1024);
            body["thinking"] = Json{{"type", "enabled"}, {"budget_tokens", budget}};
        }
    }

    AnthropicRequest request;
    std::string base = copilot ? copilot_base_url_or(credential, model.base_url) : model.base_url;
    // Trailing slashes go first, so a base that ends in one does not produce a double slash before
    // the path.
    request.url = trim_trailing_slashes(std::move(base)) + "/v1/messages";
    request.headers.push_back({"content-type", "application/json"});
    request.headers.push_back({"anthropic-version", "2023-06-01"});
    if (oauth || copilot) {
        request.headers.push_back({"authorization", "Bearer " + credential});
    } else {
        request.headers.push_back({"x-api-key", credential});
    }
    std::vector<std::string> betas;
    if (oauth) {
        betas.push_back("claude-code-20250219");
        betas.push_back("oauth-2025-04-20");
    }
    // Asks for streamed tool input through a beta flag when the tool entries do not carry the
    // eager field; the two are never used together.
    if (has_tools && !eager) betas.push_back("fine-grained-tool-streaming-2025-05-14");
    if (!betas.empty()) {
        std::string joined;
        // The flags share one header, separated by commas, with no comma before the first.
        for (const auto& beta : betas) joined += (joined.empty() ? "" : ",") + beta;
        request.headers.push_back({"anthropic-beta", joined});
    }
    // Headers are appended, not replaced: the caller's come after the fixed ones, then the
    // model's, then the Copilot ones. A repeated name stays in the list as a second entry.
    for (const auto& [name, value] : options.headers) request.headers.push_back({name, value});
    if (model.headers)
        for (const auto& [name, value] : *model.headers) request.headers.push_back({name, value});
    if (copilot)
        for (auto& header : copilot_dynamic_headers(messages, messages_have_images(messages)))
            request.headers.push_back(std::move(header));
    request.body = std::move(body);
    return request;
}

}  // namespace moxel
