/*
 * Sends a conversation to a service with the chat completions format and reads the streamed answer
 * back into one message. stream_openai_completions adapts the messages, has build_completions_body
 * write them out, and passes the payloads to a CompletionsStreamReader. Compat values of the model
 * switch the points where services differ. What the reader stores with thinking and tool calls,
 * such as the field a thought came in, is what assistant_object needs to send them back on a later
 * turn. The reader's finish comes after the last chunk, as it ends the blocks and pushes the final
 * event.
 */
#include "ai/src/providers/openai_completions.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ai/src/deferred_tool_arguments.h"
#include "ai/src/partial_json.h"
#include "ai/src/provider_keys.h"
#include "ai/src/providers/completions_chunk_scan.h"
#include "ai/src/providers/copilot_headers.h"
#include "ai/src/providers/provider_request.h"
#include "ai/src/providers/tool_call_id.h"
#include "ai/src/transform_messages.h"
#include "config/src/copilot_base_url.h"
#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

// The reasoning-content rule applies to this service by default.
constexpr std::string_view kDeepSeekDomain = "deepseek.com";

// A missing value and one that is not a boolean both give nothing, so the caller's value_or
// supplies the default. The string "true" is therefore not taken as true.
std::optional<bool> compat_bool(const Model& model, std::string_view key) {
    const Json* value = model.compat_value(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// The format keeps calls, text and thinking in separate members, so the content is walked once for
// each kind and the order between kinds is lost. Nothing is returned for a message left with
// neither calls nor content.
std::optional<Json> assistant_object(const Model& model, const AssistantMessage& message) {
    Json tool_calls = Json::array();
    Json reasoning_details = Json::array();
    for (const auto& block : message.content) {
        auto* call = block.as_tool_call();
        if (!call) continue;
        // The arguments go as JSON text inside a string, not as an object: {"a":1} is sent as
        // "{\"a\":1}".
        tool_calls.push_back(
            Json{{"id", call->id},
                 {"type", "function"},
                 {"function",
                  Json{{"name", call->name}, {"arguments", to_json_text(call->arguments.get())}}}});
        // For answers read by this client the signature is the JSON text of a reasoning detail,
        // stored by handle_reasoning_detail. Here it turns back into an object; one that can't be
        // parsed is left out.
        if (call->thought_signature)
            if (auto detail = parse_json_lenient(*call->thought_signature))
                reasoning_details.push_back(std::move(*detail));
    }
    Json object = Json::object();
    object["role"] = "assistant";
    // The same texts are kept in two forms: a list of parts for the case where thinking goes as
    // text, and one joined string for the others. Blank texts enter neither.
    Json text_parts = Json::array();
    std::string joined;
    for (const auto& block : message.content) {
        if (auto* text = block.as_text(); text && !is_unicode_blank(text->text)) {
            text_parts.push_back(Json{{"type", "text"}, {"text", text->text.str()}});
            joined += text->text.view();
        }
    }
    std::vector<const ThinkingContent*> thinking;
    for (const auto& block : message.content)
        if (auto* item = block.as_thinking(); item && !is_unicode_blank(item->thinking))
            thinking.push_back(item);

    if (!thinking.empty()) {
        // The thoughts become one text part ahead of the answer's own: thoughts "a" and "b" with
        // the text "c" give the parts "a\n\nb" and "c".
        if (compat_bool(model, "requiresThinkingAsText").value_or(false)) {
            std::string thoughts;
            for (std::size_t i = 0; i < thinking.size(); ++i)
                thoughts += (i ? "\n\n" : "") + thinking[i]->thinking.str();
            Json content = Json::array();
            content.push_back(Json{{"type", "text"}, {"text", thoughts}});
            for (auto& part : text_parts) content.push_back(part);
            object["content"] = std::move(content);
        } else {
            if (!joined.empty()) object["content"] = joined;
            // The signature is used as a member name: handle_delta_texts stores there the field in
            // which the thoughts arrived. The first block's name serves for all of them, so "a"
            // and "b" under "reasoning_content" go back as "a\nb" in that member. With no name,
            // the thoughts are not sent.
            const auto& signature = thinking.front()->thinking_signature;
            if (signature && !signature->empty()) {
                std::string thoughts;
                for (std::size_t i = 0; i < thinking.size(); ++i)
                    thoughts += (i ? "\n" : "") + thinking[i]->thinking.str();
                object[*signature] = thoughts;
            }
        }
    } else if (!joined.empty()) {
        object["content"] = joined;
    }
    // Noted before the list is moved into the object, as it can't be relied on afterwards.
    const bool has_calls = !tool_calls.empty();
    if (has_calls) object["tool_calls"] = std::move(tool_calls);
    if (!reasoning_details.empty()) object["reasoning_details"] = std::move(reasoning_details);

    // A boolean set on the model wins over the default, so false turns the rule off even for a
    // provider or address that matches.
    bool needs_reasoning_content =
        compat_bool(model, "requiresReasoningContentOnAssistantMessages")
            .value_or(model.provider == "deepseek" ||
                      model.base_url.find(kDeepSeekDomain) != std::string::npos);
    // Added only where the member is absent; otherwise it would overwrite thoughts stored under
    // that very name above.
    if (needs_reasoning_content && model.reasoning && !object.contains("reasoning_content"))
        object["reasoning_content"] = "";

    // Reasoning members alone don't keep a message: without calls or content it is dropped.
    if (!has_calls && !object.contains("content")) return std::nullopt;
    // Calls without text still get a "content" member, as an empty string or null according to the
    // compat value.
    if (!object.contains("content")) {
        object["content"] = compat_bool(model, "requiresAssistantAfterToolResult").value_or(false)
                                ? Json("")
                                : Json(nullptr);
    }
    return object;
}

// Reads the chunks of one response into the message under construction.
class CompletionsStreamReader {
  public:
    // The three arguments are held by reference, so they must outlive the reader.
    CompletionsStreamReader(const Model& model, AssistantMessage& message,
                            const AssistantEventSender& sender)
        : model_(model), message_(message), sender_(sender) {}

    // False once "[DONE]" was read: the rest of the body is not looked at.
    bool handle_payload(std::string_view payload) {
        if (payload == "[DONE]") return false;
        // The scan without a tree is tried first, and what it refuses is parsed in full. A payload
        // that can't be parsed, or is not an object, is skipped and reading goes on.
        if (auto simple = scan_simple_completions_chunk(payload)) {
            handle_simple_chunk(*simple);
            return true;
        }
        auto chunk = parse_json_lenient(payload);
        if (!chunk || !chunk->is_object()) return true;
        handle_chunk(*chunk);
        return true;
    }

    // A finish reason came: at most the usage and "[DONE]" follow.
    bool closed() const { return finish_seen_; }

    // Ends the blocks in content order, then sends one final event, done or an error. The blocks
    // are ended even when an error follows.
    void finish() {
        for (std::size_t i = 0; i < message_.content.size(); ++i) {
            ContentBlock& block = message_.content[i];
            if (auto* text = block.as_text()) {
                push(AssistantMessageEvent::block_end(AssistantEventKind::TextEnd, i, text->text));
            } else if (auto* thinking = block.as_thinking()) {
                push(AssistantMessageEvent::block_end(AssistantEventKind::ThinkingEnd, i,
                                                      thinking->thinking));
            } else if (auto* call = block.as_tool_call()) {
                // The map is keyed by the stream's own call index, which can differ from the
                // position in the content: after a text block, call 0 sits at position 1. The
                // complete argument text is parsed here and replaces the interim value.
                for (const auto& [index, entry] : calls_)
                    if (entry.content_index == i)
                        call->arguments = parse_tool_arguments(entry.arguments.text());
                // An id may come with a later fragment, so one is made up only now, and before the
                // end event copies the call.
                if (call->id.empty()) call->id = generated_tool_call_id();
                push(AssistantMessageEvent::toolcall_end(i, *call));
            }
        }
        // Done before the final event, since that event carries the message with its usage.
        calculate_cost(model_, message_.usage);
        // The order sets which outcome is told: a refusal first, then a stream without a finish
        // reason, then a finish reason that stands for an error.
        if (!refusal_.empty()) {
            // A refusal comes with an ordinary finish reason; reporting it as a stop would
            // print an empty answer as success.
            emit_stream_error(sender_, message_, "error", refusal_);
        } else if (!finish_seen_) {
            emit_stream_error(sender_, message_, "error", "Stream ended without finish_reason");
        } else if (finish_error_) {
            emit_stream_error(sender_, message_, "error", *finish_error_);
        } else {
            message_.stop_reason = finish_code_;
            push(
                AssistantMessageEvent::done(std::string(stop_reason_name(finish_code_)), message_));
        }
    }

  private:
    struct CallEntry {
        // Collects the raw argument text from the fragments of one call.
        DeferredToolArguments arguments;
        std::size_t content_index = 0;
    };

    void push(AssistantMessageEvent event) const { sender_.push(std::move(event), message_); }
    void push_delta(AssistantEventKind kind, std::uint64_t index, std::string delta) const {
        sender_.push_delta(kind, index, std::move(delta), message_);
    }

    // An empty string counts as absent, so "content": "" opens no block and an empty id does not
    // overwrite one already read. The pointer leads into the given object and is valid no longer
    // than it.
    static const Json* string_member(const Json& object, std::string_view key) {
        const Json* value = json_member(object, key);
        return value && value->is_string() && !value->get_ref<const std::string&>().empty()
                   ? value
                   : nullptr;
    }

    // The same steps as handle_chunk, for a chunk read without a tree.
    void handle_simple_chunk(SimpleCompletionsChunk& chunk) {
        // The first name that differs from the requested model is kept; while the names are equal
        // the field stays unset.
        if (!message_.response_model && chunk.model && *chunk.model != model_.id)
            message_.response_model = std::move(*chunk.model);
        // Texts come before the finish reason, as one chunk can hold both.
        if (chunk.delta) handle_delta_texts(*chunk.delta);
        if (chunk.finish_reason) handle_finish_reason(*chunk.finish_reason);
    }

    // The last reason counts, so an error left by an earlier one is cleared first.
    void handle_finish_reason(const std::string& text) {
        finish_seen_ = true;
        finish_error_.reset();
        if (text == "stop" || text == "end") {
            finish_code_ = StopReason::Stop;
        } else if (text == "length") {
            finish_code_ = StopReason::Length;
        } else if (text == "tool_calls" || text == "function_call") {
            finish_code_ = StopReason::ToolUse;
        } else {
            // An unknown reason is not dropped: "content_filter" becomes the error text "Provider
            // finish_reason: content_filter", which finish reports.
            finish_code_ = StopReason::Error;
            finish_error_ = "Provider finish_reason: " + text;
        }
    }

    void handle_chunk(const Json& chunk) {
        if (!message_.response_model) {
            if (const Json* name = string_member(chunk, "model");
                name && name->get<std::string>() != model_.id)
                message_.response_model = name->get<std::string>();
        }
        // Just the first choice is read. The list may be empty, as in the closing usage chunk,
        // which is why the usage is looked for outside this block.
        if (const Json* choices = json_member(chunk, "choices");
            choices && choices->is_array() && !choices->empty()) {
            const Json& choice = choices->front();
            if (const Json* delta = json_member(choice, "delta"); delta && delta->is_object())
                handle_delta(*delta);
            if (const Json* reason = json_member(choice, "finish_reason");
                reason && reason->is_string())
                handle_finish_reason(reason->get<std::string>());
        }
        // With "include_usage" on, earlier chunks may carry a null usage. Reading it as counts
        // would set them to zero.
        if (const Json* usage = json_member(chunk, "usage"); usage && !usage->is_null()) {
            // A missing, negative, fractional or non-numeric value counts as 0.
            auto count = [](const Json* value) {
                return value && value->is_number_unsigned() ? value->get<std::uint64_t>()
                                                            : std::uint64_t{0};
            };
            std::uint64_t prompt = count(json_member(*usage, "prompt_tokens"));
            std::uint64_t completion = count(json_member(*usage, "completion_tokens"));
            std::uint64_t cached = 0;
            if (const Json* details = json_member(*usage, "prompt_tokens_details"))
                cached = count(json_member(*details, "cached_tokens"));
            // Cached tokens are part of the prompt count and are taken out of the input: prompt
            // 1200, cached 1000 and completion 50 give input 200, output 50 and total 1250. A
            // cached count above the prompt gives 0 instead of wrapping round.
            message_.usage.input = prompt > cached ? prompt - cached : 0;
            message_.usage.output = completion;
            message_.usage.cache_read = cached;
            message_.usage.cache_write = 0;
            message_.usage.total_tokens = prompt + completion;
            message_.usage.cost = Cost{};
        }
    }

    void handle_delta(const Json& delta) {
        // The strings are copied into the struct that the scan fills too, so both ways share
        // handle_delta_texts. Calls and reasoning details are then read from the tree.
        CompletionsDeltaTexts texts;
        auto text_of = [&](std::string_view key) -> std::optional<std::string> {
            const Json* value = string_member(delta, key);
            return value ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
        };
        texts.content = text_of("content");
        texts.refusal = text_of("refusal");
        for (std::size_t i = 0; i < texts.reasoning.size(); ++i)
            texts.reasoning[i] = text_of(CompletionsDeltaTexts::kReasoningFields[i]);
        handle_delta_texts(texts);
        if (const Json* calls = json_member(delta, "tool_calls"); calls && calls->is_array())
            for (const auto& element : *calls) handle_tool_call(element);
        if (const Json* details = json_member(delta, "reasoning_details");
            details && details->is_array())
            for (const auto& detail : *details) handle_reasoning_detail(detail);
    }

    // Moves the strings out of its argument, so the caller must not use them afterwards. A
    // response gets at most one text block and one thinking block, however its chunks alternate.
    void handle_delta_texts(CompletionsDeltaTexts& texts) {
        if (texts.content) {
            std::string text = std::move(*texts.content);
            if (!open_text_) {
                open_text_ = message_.content.size();
                message_.content.push_back(TextContent{});
                push(
                    AssistantMessageEvent::block_start(AssistantEventKind::TextStart, *open_text_));
            }
            // The index still points at the text block made above, because blocks are only added
            // at the end, so the result is used untested.
            message_.content[*open_text_].as_text()->text.append(text);
            push_delta(AssistantEventKind::TextDelta, *open_text_, std::move(text));
        }
        // No event is pushed for a refusal; it gathers over the chunks until finish reports it.
        if (texts.refusal) refusal_ += *texts.refusal;
        // The fields are tried in their listed order and the first with a text ends the loop, so a
        // thought sent under two names in one chunk is added once.
        for (std::size_t i = 0; i < texts.reasoning.size(); ++i) {
            if (!texts.reasoning[i]) continue;
            std::string text = std::move(*texts.reasoning[i]);
            if (!open_thinking_) {
                std::string name(CompletionsDeltaTexts::kReasoningFields[i]);
                // The name stored with the block is the member assistant_object later sends the
                // thoughts back in. For this provider "reasoning" therefore returns as
                // "reasoning_content".
                if (model_.provider == "opencode-go" && name == "reasoning")
                    name = "reasoning_content";
                open_thinking_ = message_.content.size();
                message_.content.push_back(ThinkingContent{SharedText(), name, std::nullopt});
                push(AssistantMessageEvent::block_start(AssistantEventKind::ThinkingStart,
                                                        *open_thinking_));
            }
            message_.content[*open_thinking_].as_thinking()->thinking.append(text);
            push_delta(AssistantEventKind::ThinkingDelta, *open_thinking_, std::move(text));
            break;
        }
    }

    // A call arrives in fragments held together by "index": the first opens the block, and later
    // ones add to its name and arguments. A fragment without an unsigned index counts as index 0.
    void handle_tool_call(const Json& element) {
        const Json* index_value = json_member(element, "index");
        std::uint64_t key = index_value && index_value->is_number_unsigned()
                                ? index_value->get<std::uint64_t>()
                                : 0;
        auto it = calls_.find(key);
        if (it == calls_.end()) {
            CallEntry entry;
            // Taken before the block is added, so it is the position the new call gets.
            entry.content_index = message_.content.size();
            message_.content.push_back(ToolCall{"", "", Json::object(), std::nullopt});
            it = calls_.emplace(key, std::move(entry)).first;
            push(AssistantMessageEvent::block_start(AssistantEventKind::ToolCallStart,
                                                    it->second.content_index));
        }
        CallEntry& entry = it->second;
        ToolCall* call = message_.content[entry.content_index].as_tool_call();
        const Json* function = json_member(element, "function");
        if (call) {
            // A name is appended, as it may come in pieces, while an id replaces the one before.
            if (function)
                if (const Json* name = string_member(*function, "name"))
                    call->name += name->get<std::string>();
            if (const Json* id = string_member(element, "id")) {
                call->id = id->get<std::string>();
                // A reasoning detail may come before the id it refers to. It waited in
                // pending_details_, and is now attached and removed.
                if (auto pending = pending_details_.find(call->id);
                    pending != pending_details_.end()) {
                    call->thought_signature = to_json_text(pending->second);
                    pending_details_.erase(pending);
                }
            }
        }
        if (function) {
            // An empty argument string is not filtered out as empty names are, so it still pushes
            // a delta.
            if (const Json* arguments = json_member(*function, "arguments");
                arguments && arguments->is_string()) {
                std::string fragment = arguments->get<std::string>();
                // The fragment goes into the gathered text before it is moved into the event. The
                // call gets the interim value of its arguments, so the message sent with the event
                // is up to date.
                entry.arguments.append(fragment);
                if (call) call->arguments = entry.arguments.value();
                push_delta(AssistantEventKind::ToolCallDelta, entry.content_index,
                           std::move(fragment));
            }
        }
    }

    // Keeps only encrypted details that have an id and a string as data. The whole object is
    // stored as JSON text, not just the data, so that assistant_object can send it back as it
    // came.
    void handle_reasoning_detail(const Json& detail) {
        const Json* type = json_member(detail, "type");
        const Json* id = string_member(detail, "id");
        const Json* data = json_member(detail, "data");
        if (!type || *type != "reasoning.encrypted" || !id || !data || !data->is_string()) return;
        std::string call_id = id->get<std::string>();
        for (auto& block : message_.content) {
            if (auto* call = block.as_tool_call(); call && call->id == call_id) {
                call->thought_signature = to_json_text(detail);
                return;
            }
        }
        // The call with this id has not been seen yet. The detail waits for handle_tool_call, and
        // a second one for the same id replaces it.
        pending_details_[call_id] = detail;
    }

    const Model& model_;
    AssistantMessage& message_;
    const AssistantEventSender& sender_;
    // Positions in the message's content are stored, not pointers, because adding a block can move
    // the others in memory.
    std::optional<std::size_t> open_text_;
    std::optional<std::size_t> open_thinking_;
    // Keyed by the "index" of the stream, not by call id, since later fragments need not repeat
    // the id.
    std::map<std::uint64_t, CallEntry> calls_;
    std::map<std::string, Json> pending_details_;
    // Has a meaning only once finish_seen_ is true; until then the value is just a start value.
    StopReason finish_code_ = StopReason::Stop;
    std::optional<std::string> finish_error_;
    bool finish_seen_ = false;
    std::string refusal_;  // the model's refusal, streamed apart from the content
};

// Makes a data URL, with the image data expected to be base64 already: type "image/png" and data
// "AAAA" give "data:image/png;base64,AAAA".
Json image_url_part(const ImageContent& image) {
    return Json{{"type", "image_url"},
                {"image_url", Json{{"url", "data:" + image.mime_type + ";base64," + image.data}}}};
}

bool has_image(const std::vector<ContentBlock>& content) {
    return std::ranges::any_of(content, [](const ContentBlock& block) { return block.as_image(); });
}

// A user message with images goes as a list of parts in block order; without, as one text.
Json user_content(const Model& model, const std::vector<ContentBlock>& content) {
    // A model that takes no images gets the text alone, and its images are left out without a
    // notice. A message without any text then becomes an empty string.
    if (!model.accepts_images() || !has_image(content)) return concat_text_blocks(content);
    Json parts = Json::array();
    for (const auto& block : content) {
        if (auto* text = block.as_text(); text && !text->text.empty()) {
            parts.push_back(Json{{"type", "text"}, {"text", text->text.str()}});
        } else if (auto* image = block.as_image()) {
            parts.push_back(image_url_part(*image));
        }
    }
    return parts;
}

// A tool message carries text only: the images of a run of tool results follow it in one user
// message, each result's images after a line that names the call.
void append_tool_result_images(const Model& model, Json& parts, const ToolResultMessage& result) {
    if (!model.accepts_images() || !has_image(result.content)) return;
    // For the call "c1" of the tool "read" the line is "Images from tool result c1 (read):". It
    // tells the model which result the images belong to once they stand in a shared message.
    parts.push_back(Json{{"type", "text"},
                         {"text", "Images from tool result " + result.tool_call_id + " (" +
                                      result.tool_name + "):"}});
    for (const auto& block : result.content)
        if (auto* image = block.as_image()) parts.push_back(image_url_part(*image));
}

}  // namespace

// Joins with no separator: "a" and "b" become "ab". Other blocks are skipped, and content without
// text gives an empty string.
std::string concat_text_blocks(const std::vector<ContentBlock>& content) {
    std::string joined;
    for (const auto& block : content)
        if (auto* text = block.as_text()) joined += text->text.view();
    return joined;
}

// The messages must already be adapted to the model: the list in the context is not read here. The
// token limit's member name is passed in because services name it differently.
Json build_completions_body(const Model& model, const std::vector<Message>& messages,
                            const StreamContext& context, const StreamOptions& options,
                            const std::string& token_limit_key) {
    Json list = Json::array();
    if (context.system_prompt && !context.system_prompt->empty())
        list.push_back(Json{{"role", "system"}, {"content", *context.system_prompt}});
    // Carries images over from one tool result to the next until the run of results ends.
    Json tool_images = Json::array();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& message = messages[i];
        if (auto* user = message.as_user()) {
            list.push_back(Json{{"role", "user"}, {"content", user_content(model, user->content)}});
        } else if (auto* result = message.as_tool_result()) {
            list.push_back(Json{{"role", "tool"},
                                {"tool_call_id", result->tool_call_id},
                                {"content", concat_text_blocks(result->content)}});
            append_tool_result_images(model, tool_images, *result);
            // The end of the list is tested first, so the next message is not read past it. With
            // results at positions 3 and 4 and a user message at 5, the images wait at 3 and go
            // out at 4. The tool messages thus stay together behind the answer that made the
            // calls.
            const bool run_ends = i + 1 == messages.size() || !messages[i + 1].as_tool_result();
            if (run_ends && !tool_images.empty())
                list.push_back(
                    Json{{"role", "user"}, {"content", std::exchange(tool_images, Json::array())}});
        } else if (auto* assistant = message.as_assistant()) {
            // A failed or aborted answer is left out whole, even when it holds text or calls.
            if (assistant->stop_reason == StopReason::Error ||
                assistant->stop_reason == StopReason::Aborted)
                continue;
            if (auto object = assistant_object(model, *assistant))
                list.push_back(std::move(*object));
        }
    }
    Json body = Json::object();
    body["model"] = model.id;
    body["messages"] = std::move(list);
    body["stream"] = true;
    // Asks the service for a closing chunk with the token counts, from which the usage and cost
    // are filled.
    body["stream_options"] = Json{{"include_usage", true}};
    body[token_limit_key] =
        options.max_tokens ? std::uint64_t{*options.max_tokens} : model.max_tokens;
    if (context.tools && !context.tools->empty()) {
        Json tools = Json::array();
        for (const auto& tool : *context.tools)
            tools.push_back(Json{{"type", "function"},
                                 {"function", Json{{"name", tool.name},
                                                   {"description", tool.description},
                                                   {"parameters", tool.parameters}}}});
        body["tools"] = std::move(tools);
    }
    // A temperature is dropped without notice when a reasoning level is set.
    if (options.temperature && !options.reasoning) body["temperature"] = *options.temperature;
    return body;
}

void stream_openai_completions(Model model, StreamContext context, StreamOptions options,
                               AssistantEventSender sender) {
    AssistantMessage message = new_assistant_output(model.api, model.provider, model.id);
    // Without a key the task ends with an error event before any request is built.
    auto key = resolve_request_api_key(options, model.provider);
    if (!key) {
        emit_stream_error(sender, std::move(message), "error", "no API key for " + model.provider);
        return;
    }
    std::string token_limit_key(model_compat_str(model, "maxTokensField").value_or("max_tokens"));
    // This adapted list serves both the body and the Copilot headers below, so the two describe
    // the same conversation.
    auto messages = transform_messages_for_model(context.messages, model, openai_tool_call_id);
    Json body = build_completions_body(model, messages, context, options, token_limit_key);
    // For this provider the base address can depend on the key, so it is settled after the key is
    // known.
    std::string base = model.provider == "github-copilot"
                           ? copilot_base_url_or(*key, model.base_url)
                           : model.base_url;

    HttpRequest request;
    request.url = trim_trailing_slashes(std::move(base)) + "/chat/completions";
    request.headers.push_back({"content-type", "application/json"});
    request.headers.push_back({"authorization", "Bearer " + *key});
    // The model's headers go in ahead of the caller's. They are appended to the list, so an equal
    // name does not replace the earlier entry.
    if (model.headers)
        for (const auto& [name, value] : *model.headers) request.headers.push_back({name, value});
    for (const auto& [name, value] : options.headers) request.headers.push_back({name, value});
    // These headers depend on the messages and on whether they hold images, so they are worked out
    // anew for each request.
    if (model.provider == "github-copilot")
        for (auto& header : copilot_dynamic_headers(messages, messages_have_images(messages)))
            request.headers.push_back(std::move(header));
    // The tree is let go once written out: a long prompt is held as the body alone.
    request.body = to_json_text(std::exchange(body, Json()));

    CompletionsStreamReader reader(model, message, sender);
    // There are two ways to the end: "[DONE]" finishes the reader from inside the payload
    // callback, and a body that ends without it does so through the next callback. The lambdas
    // hold the reader by reference, so it must live until this call returns.
    run_provider_request(
        std::move(request), options, message, sender, ProviderRequestTexts{"aborted", nullptr},
        [&](std::string_view payload) {
            if (reader.handle_payload(payload)) return true;
            reader.finish();  // "[DONE]": the rest of the body is not read
            return false;
        },
        [&] { reader.finish(); }, {}, [&] { return reader.closed(); });
}

}  // namespace moxel
