#include "cli/src/modes/interactive/operations/agent_event_apply.h"

#include <utility>

#include "cli/src/modes/interactive/operations/queued_message_notice.h"
#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

void add_usage(Usage& total, const Usage& part) {
    total.input += part.input;
    total.output += part.output;
    total.cache_read += part.cache_read;
    total.cache_write += part.cache_write;
    total.total_tokens += part.total_tokens;
    total.cost.input += part.cost.input;
    total.cost.output += part.cost.output;
    total.cost.cache_read += part.cost.cache_read;
    total.cost.cache_write += part.cost.cache_write;
    total.cost.total += part.cost.total;
}

bool reports_usage(const Usage& usage) {
    return usage.input + usage.output + usage.cache_read + usage.cache_write > 0;
}

// Where a new thinking entry goes: just before the message's text entry.
std::size_t thinking_position(const Transcript& transcript) {
    return transcript.live_text.value_or(transcript.entries().size());
}

// Whether the delta, added to the end of `shown`, gives the message's visible text: it went into
// the last text block, and `shown` is the text before it (by its length, which is cheap; the whole
// text is made again where they part).
bool extends_visible_text(std::string_view shown, const AssistantMessageEvent& event,
                          const std::vector<ContentBlock>& content) {
    std::size_t size = 0;
    std::optional<std::size_t> last_text;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (const auto* piece = content[i].as_text()) {
            size += piece->text.size();
            last_text = i;
        }
    }
    return last_text == event.content_index && shown.size() + event.delta.size() == size;
}

// The entry will show the thinking of `content` whole: its last thinking block is the one that
// deltas may continue.
void follow_last_thinking_block(Transcript& transcript, const std::vector<ContentBlock>& content) {
    transcript.live_thinking_block.reset();
    for (std::size_t i = content.size(); i-- > 0;) {
        if (const auto* block = content[i].as_thinking()) {
            transcript.live_thinking_block = i;
            transcript.live_thinking_block_size = block->thinking.size();
            return;
        }
    }
}

// A delta at the end of the thinking block the live entry ends with: what it adds to the
// trimmed, joined thinking text goes onto the entry's end, so the text is not made again. False
// when the delta does not continue that block as the entry last saw it.
bool extend_thinking(Transcript& transcript, const AssistantMessageEvent& event,
                     const std::vector<ContentBlock>& content) {
    const std::size_t index = event.content_index;
    if (!transcript.live_thinking || transcript.live_thinking_block != index ||
        index >= content.size())
        return false;
    const auto* block = content[index].as_thinking();
    if (!block) return false;
    for (std::size_t i = index + 1; i < content.size(); ++i)
        if (content[i].as_thinking()) return false;
    const std::string_view raw = block->thinking.view();
    if (raw.size() != transcript.live_thinking_block_size + event.delta.size()) return false;
    const std::string_view before = raw.substr(0, transcript.live_thinking_block_size);
    transcript.live_thinking_block_size = raw.size();
    const std::size_t entry = *transcript.live_thinking;
    const std::string_view shown_before = trim_unicode_space(before);
    if (shown_before.empty()) {
        // The block showed nothing yet: now it may, after the blocks before it.
        const std::string_view shown = trim_unicode_space(raw);
        if (shown.empty()) return true;
        if (!std::as_const(transcript).entries()[entry].text.empty())
            transcript.append_text(entry, "\n\n");
        transcript.append_text(entry, shown);
        return true;
    }
    // The white space the entry left off the block's end, the delta, less the new end's.
    const std::string_view grown = raw.substr(
        static_cast<std::size_t>(shown_before.data() - raw.data()) + shown_before.size());
    const std::string_view shown = trim_unicode_space(grown);
    if (!shown.empty())
        transcript.append_text(
            entry,
            grown.substr(0, static_cast<std::size_t>(shown.data() - grown.data()) + shown.size()));
    return true;
}

void on_message_start(InteractiveApp& app, const Message& message) {
    Transcript& transcript = app.view.transcript();
    if (const auto* user = message.as_user()) {
        forget_delivered_queue_notice(app);
        SharedText text = shared_visible_text(user->content);
        if (!trim_unicode_space(text).empty())
            transcript.push_entry(EntryKind::User, std::move(text));
    } else if (const auto* assistant = message.as_assistant()) {
        transcript.start_answer();
        transcript.push_entry(EntryKind::Assistant, visible_text(assistant->content));
        transcript.live_text = transcript.entries().size() - 1;
        transcript.live_thinking.reset();
    }
}

void on_message_update(Transcript& transcript, const AgentEvent& event) {
    if (!event.assistant_event || !event.message) return;
    const auto* partial = event.message->as_assistant();
    if (!partial) return;
    switch (event.assistant_event->kind) {
        case AssistantEventKind::TextDelta:
            if (!transcript.live_text) break;
            // Read through the const view: only a change may move the transcript's revision.
            if (extends_visible_text(
                    std::as_const(transcript).entries()[*transcript.live_text].text,
                    *event.assistant_event, partial->content)) {
                // The message's own text when it is the only one: the entry shares it.
                if (const SharedText* only = only_visible_text(partial->content))
                    transcript.continue_text(*transcript.live_text, *only);
                else
                    transcript.append_text(*transcript.live_text, event.assistant_event->delta);
            } else {
                transcript.entries()[*transcript.live_text].text = visible_text(partial->content);
            }
            break;
        case AssistantEventKind::ThinkingStart:
        case AssistantEventKind::ThinkingDelta:
        case AssistantEventKind::ThinkingEnd: {
            if (event.assistant_event->kind == AssistantEventKind::ThinkingDelta &&
                extend_thinking(transcript, *event.assistant_event, partial->content))
                break;
            follow_last_thinking_block(transcript, partial->content);
            std::string thinking = thinking_text(partial->content);
            if (transcript.live_thinking) {
                transcript.entries()[*transcript.live_thinking].text = std::move(thinking);
            } else {
                const std::size_t position = thinking_position(transcript);
                transcript.insert_entry(position,
                                        {std::move(thinking), std::nullopt, EntryKind::Thinking});
                transcript.live_thinking = position;
            }
            break;
        }
        default:
            break;
    }
}

void on_message_end(InteractiveApp& app, const Message& message) {
    const auto* assistant = message.as_assistant();
    Transcript& transcript = app.view.transcript();
    if (assistant) {
        add_usage(app.usage_totals, assistant->usage);
        if (reports_usage(assistant->usage)) app.context_usage = assistant->usage;
    }
    const std::vector<ContentBlock> no_content;
    const auto& content = assistant ? assistant->content : no_content;

    const std::string thinking = thinking_text(content);
    if (auto index = std::exchange(transcript.live_thinking, std::nullopt)) {
        if (!thinking.empty()) transcript.entries()[*index].text = thinking;
        if (transcript.entries()[*index].text.empty()) transcript.remove_entry(*index);
    } else if (!thinking.empty()) {
        transcript.insert_entry(thinking_position(transcript),
                                {thinking, std::nullopt, EntryKind::Thinking});
    }

    const SharedText text = shared_visible_text(content);
    if (auto index = std::exchange(transcript.live_text, std::nullopt)) {
        if (!text.empty()) transcript.entries()[*index].text = text;
        if (transcript.entries()[*index].text.empty()) transcript.remove_entry(*index);
    }

    if (!assistant) return;
    // Without this the reason of a failed request (a bad key, a rate limit, a lost connection)
    // never reaches the screen: the failed message has no text of its own.
    // A refusal is the one failure without a message of its own: the model answered, but
    // declined.
    if (assistant->stop_reason == StopReason::Error)
        app.view.add_note(EntryKind::Error, assistant->error_message.value_or(
                                                "the model declined to answer (refusal)"));
    // Otherwise an answer cut off mid-sentence looks finished.
    if (assistant->stop_reason == StopReason::Length)
        app.view.add_note(EntryKind::Info, "the answer reached the output limit and was cut off");
}

void on_tool_start(Transcript& transcript, const AgentEvent& event) {
    std::string summary = tool_summary(event.args);
    std::string text = summary.empty() ? event.tool_name : event.tool_name + ": " + summary;
    transcript.entries().push_back(TranscriptEntry{
        std::move(text), ToolBlock{event.tool_name, std::move(summary), std::nullopt, false},
        EntryKind::Tool});
    transcript.add_tool_entry(event.tool_call_id, transcript.entries().size() - 1);
    transcript.live_text.reset();
    transcript.live_thinking.reset();
}

void on_tool_update(Transcript& transcript, const AgentEvent& event) {
    auto index = transcript.find_tool_entry(event.tool_call_id);
    if (!index) return;
    auto& tool = transcript.entries()[*index].tool;
    if (!tool || !event.partial_result.is_string()) return;
    const auto& partial = event.partial_result.get_ref<const std::string&>();
    if (!partial.empty()) tool->result = ToolTextOutput{partial};
}

std::optional<std::string> marked_mime(std::string_view text) {
    constexpr std::string_view marker = "image file [";
    const std::size_t start = text.find(marker);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t from = start + marker.size();
    const std::size_t end = text.find(']', from);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(from, end - from));
}

std::optional<std::string> mime_of_extension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension(path.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    if (extension == "bmp") return "image/bmp";
    return std::nullopt;
}

void on_tool_end(Transcript& transcript, const AgentEvent& event) {
    auto index = transcript.find_tool_entry(event.tool_call_id);
    if (!index) return;
    auto& tool = transcript.entries()[*index].tool;
    if (!tool) return;
    tool->result = tool_end_output(event, *tool);
    tool->is_error = event.is_error;
    tool->finished = true;
}

}  // namespace

ToolOutput tool_end_output(const AgentEvent& event, const ToolBlock& block) {
    // Without details the agent sends the result text itself in their place.
    const bool has_details =
        !(event.result.is_string() && event.result.get_ref<const std::string&>() == event.text) &&
        !event.result.is_null();
    const Json* details = has_details ? &event.result : nullptr;
    if (details && details->is_object()) {
        auto patch = details->find("patch");
        if (patch != details->end() && patch->is_string())
            return ToolDiffOutput{patch->get<std::string>()};
    }
    if (event.tool_name == "read") {
        std::optional<std::string> mime = marked_mime(event.text);
        if (!mime && details && details->is_string())
            mime = marked_mime(details->get_ref<const std::string&>());
        if (!mime) mime = mime_of_extension(block.summary);
        if (mime) {
            ToolImageOutput image{block.summary.empty() ? "image" : block.summary, mime,
                                  std::nullopt};
            if (!event.images.empty()) image.data = event.images.front().data;
            return image;
        }
    }
    if (!event.text.empty()) return ToolTextOutput{event.text};
    if (details && details->is_string()) return ToolTextOutput{details->get<std::string>()};
    if (details && !details->is_object()) return ToolTextOutput{to_json_text(*details)};
    if (!block.summary.empty()) return ToolTextOutput{"(done \u00b7 " + block.summary + ")"};
    return ToolTextOutput{"(done)"};
}

void apply_agent_event(InteractiveApp& app, const AgentEvent& event) {
    switch (event.kind) {
        case AgentEventKind::MessageStart:
            if (event.message) on_message_start(app, *event.message);
            break;
        case AgentEventKind::MessageUpdate:
            on_message_update(app.view.transcript(), event);
            break;
        case AgentEventKind::MessageEnd:
            if (!event.message) break;
            on_message_end(app, *event.message);
            // In the file as soon as it ends: a crash loses at most the message being streamed.
            app.conversation.record(event);
            break;
        case AgentEventKind::TurnEnd:
            app.conversation.record(event);
            break;
        case AgentEventKind::ToolExecutionStart:
            on_tool_start(app.view.transcript(), event);
            break;
        case AgentEventKind::ToolExecutionUpdate:
            on_tool_update(app.view.transcript(), event);
            break;
        case AgentEventKind::ToolExecutionEnd:
            on_tool_end(app.view.transcript(), event);
            app.conversation.record(event);
            break;
        default:
            break;
    }
}

}  // namespace moxel
