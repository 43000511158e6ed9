/*
 * Rewrites a conversation so that it can be sent to a given model, which may differ from the one
 * that wrote its answers. A first pass converts each message by itself: images become placeholders
 * where the model takes none, and answers of other models lose their signatures and get new tool
 * call ids. A second pass drops failed answers and gives each tool call left without a result a
 * made-up one. The passes share no state but the converted list, so the second sees only the new
 * ids.
 */
#include "ai/src/transform_messages.h"

#include <cctype>
#include <map>

#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

// Adds to id_map each call id that changed, for the results that follow to be renamed alike.
// Blocks can be dropped, so the returned list may be shorter than the message's, even empty.
std::vector<ContentBlock> convert_assistant_content(
    const AssistantMessage& message, const Model& model,
    const ToolCallIdNormaliser& normalise_tool_call_id,
    std::map<std::string, std::string>& id_map) {
    const bool own = is_from_model(message, model);
    std::vector<ContentBlock> out;
    for (const auto& block : message.content) {
        if (auto* text = block.as_text()) {
            if (own) {
                out.push_back(block);
            } else {
                // A signature goes only to the model that produced it; the text is kept without
                // it.
                out.push_back(TextContent{text->text, std::nullopt});
            }
        } else if (block.as_image()) {
            out.push_back(block);
        } else if (auto* thinking = block.as_thinking()) {
            // Tested before the text, because redacted thinking is kept or dropped by its origin
            // alone and is never turned into plain text.
            if (thinking->redacted.value_or(false)) {
                // Signed thinking of the same model is kept even when its text is blank, so this
                // test must stay ahead of the blank one.
                if (own) out.push_back(block);
            } else if (own && thinking->thinking_signature) {
                out.push_back(block);
            } else if (is_unicode_blank(thinking->thinking)) {
                // nothing worth sending
            } else if (own) {
                out.push_back(block);
            } else {
                // Another model's thinking is passed on as ordinary text, with tags marking where
                // it begins and ends.
                out.push_back(
                    ContentBlock::text("<thinking>" + thinking->thinking.str() + "</thinking>"));
            }
        } else if (auto* call = block.as_tool_call()) {
            if (own) {
                out.push_back(block);
                continue;
            }
            std::string id = normalise_tool_call_id(call->id);
            // Only changed ids are recorded; a result whose id is not in the map keeps it.
            if (id != call->id) id_map[call->id] = id;
            out.push_back(ToolCall{id, call->name, call->arguments, std::nullopt});
        }
    }
    return out;
}

}  // namespace

// All three must agree: the same model id reached through another provider or API counts as a
// different model.
bool is_from_model(const AssistantMessage& message, const Model& model) {
    return message.provider == model.provider && message.api == model.api &&
           message.model == model.id;
}

// A run of images gives one placeholder: image, image, text becomes placeholder, text.
std::vector<ContentBlock> replace_images_with_placeholder(const std::vector<ContentBlock>& content,
                                                          std::string_view placeholder) {
    std::vector<ContentBlock> out;
    bool last_is_placeholder = false;
    for (const auto& block : content) {
        if (block.as_image()) {
            if (!last_is_placeholder) out.push_back(ContentBlock::text(placeholder));
            last_is_placeholder = true;
            continue;
        }
        out.push_back(block);
        auto* text = block.as_text();
        // A text block that already equals the placeholder also absorbs the images right after it,
        // so converting a list twice adds nothing.
        last_is_placeholder = text && text->text == placeholder;
    }
    return out;
}

// Closes the current group of calls: those without a result get an error result, in call order,
// and both collections are emptied for the next group.
void insert_orphan_tool_results(std::vector<Message>& out, PendingToolCalls& pending,
                                std::set<std::string>& answered) {
    for (const auto& [id, name] : pending) {
        if (answered.contains(id)) continue;
        // Built in place (here and below): moving a finished Message makes GCC 12 report a
        // false maybe-uninitialized when this file is compiled together with others.
        out.emplace_back(ToolResultMessage{id,
                                           name,
                                           {ContentBlock::text("No result provided")},
                                           std::nullopt,
                                           true,
                                           now_millis()});
    }
    pending.clear();
    answered.clear();
}

std::string unchanged_tool_call_id(std::string_view id) { return std::string(id); }

std::vector<Message> transform_messages_for_model(
    const std::vector<Message>& messages, const Model& model,
    const ToolCallIdNormaliser& normalise_tool_call_id) {
    const bool images = model.accepts_images();
    // Lives for the whole conversation, since a result comes in a later message than its call.
    // Renaming works in one pass because the call is met first.
    std::map<std::string, std::string> id_map;
    std::vector<Message> converted;
    converted.reserve(messages.size());
    for (const auto& message : messages) {
        if (auto* user = message.as_user()) {
            UserMessage copy = *user;
            if (!images)
                copy.content = replace_images_with_placeholder(user->content, kImageOmitted);
            converted.emplace_back(std::move(copy));
        } else if (auto* result = message.as_tool_result()) {
            ToolResultMessage copy = *result;
            if (!images)
                copy.content = replace_images_with_placeholder(result->content, kToolImageOmitted);
            if (auto it = id_map.find(copy.tool_call_id); it != id_map.end())
                copy.tool_call_id = it->second;
            converted.emplace_back(std::move(copy));
        } else if (auto* assistant = message.as_assistant()) {
            AssistantMessage copy = *assistant;
            copy.content =
                convert_assistant_content(*assistant, model, normalise_tool_call_id, id_map);
            converted.emplace_back(std::move(copy));
        }
    }

    // With calls a and b and a result for a alone, the made-up result for b lands after a's and
    // before the next user or assistant message.
    std::vector<Message> out;
    out.reserve(converted.size());
    PendingToolCalls pending;
    std::set<std::string> answered;
    for (auto& message : converted) {
        if (message.as_user()) {
            insert_orphan_tool_results(out, pending, answered);
            out.push_back(std::move(message));
        } else if (auto* assistant = message.as_assistant()) {
            // Runs before the failed answer is skipped, so calls of the answer before it are still
            // closed.
            insert_orphan_tool_results(out, pending, answered);
            // The skipped answer's calls never become pending, so no results are made up for them.
            if (assistant->stop_reason == StopReason::Error ||
                assistant->stop_reason == StopReason::Aborted)
                continue;
            for (const auto& block : assistant->content)
                if (auto* call = block.as_tool_call()) pending.emplace_back(call->id, call->name);
            out.push_back(std::move(message));
        } else if (auto* result = message.as_tool_result()) {
            answered.insert(result->tool_call_id);
            out.push_back(std::move(message));
        }
    }
    // The conversation may end on calls still waiting, with no later message to close them.
    insert_orphan_tool_results(out, pending, answered);
    return out;
}

// The views borrow the blocks' text, so they must not outlive it.
std::vector<std::string_view> collect_text_parts(const std::vector<ContentBlock>& content) {
    std::vector<std::string_view> parts;
    for (const auto& block : content)
        if (auto* text = block.as_text()) parts.push_back(text->text.view());
    return parts;
}

Result<std::string> json_to_string(const Json& value) { return to_json_text(value); }

}  // namespace moxel
