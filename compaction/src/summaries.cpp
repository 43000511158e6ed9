/*
 * Turns a list of messages into one plain-text transcript, sends it to the model with formatting
 * instructions, and appends the paths of touched files to the answer. Both summarize functions
 * follow the same path: serialize, wrap with a prompt, request, check the stop reason, then add
 * the file lists taken from the original messages. They differ in their prompts, token budget and
 * stream function, and only summarize_messages can build on an earlier summary. No state is kept
 * between calls; the session is read only to collect a branch's messages.
 */
#include "compaction/src/summaries.h"

#include "agent/src/agent.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {

// Sent with both kinds of request. The transcript travels inside a user message, so the model has
// to be told not to answer the questions it finds there. The extern declaration in the header
// gives this const, and the three below it, external linkage; without that include each would be
// local to this file.
const std::string_view kSummarizationSystemPrompt =
    "You are a context summarization assistant. Your task is to read a conversation between a user "
    "and an AI coding "
    "assistant, then produce a structured summary following the exact format specified.\n\n"
    "Do NOT continue the conversation. Do NOT respond to any questions in the conversation. ONLY "
    "output the "
    "structured summary.";

// Used when there is no earlier summary. It speaks of "the messages above", so the transcript must
// come before it in the user text.
const std::string_view kSummaryBasePrompt =
    "The messages above are a conversation to summarize. Create a structured context checkpoint "
    "summary that "
    "another LLM will use to continue the work.\n"
    "\n"
    "Use this EXACT format:\n"
    "\n"
    "## Goal\n"
    "[What is the user trying to accomplish? Can be multiple items if the session covers different "
    "tasks.]\n"
    "\n"
    "## Constraints & Preferences\n"
    "- [Any constraints, preferences, or requirements mentioned by user]\n"
    "- [Or \"(none)\" if none were mentioned]\n"
    "\n"
    "## Progress\n"
    "### Done\n"
    "- [x] [Completed tasks/changes]\n"
    "\n"
    "### In Progress\n"
    "- [ ] [Current work]\n"
    "\n"
    "### Blocked\n"
    "- [Issues preventing progress, if any]\n"
    "\n"
    "## Key Decisions\n"
    "- **[Decision]**: [Brief rationale]\n"
    "\n"
    "## Next Steps\n"
    "1. [Ordered list of what should happen next]\n"
    "\n"
    "## Critical Context\n"
    "- [Any data, examples, or references needed to continue]\n"
    "- [Or \"(none)\" if not applicable]\n"
    "\n"
    "Keep each section concise. Preserve exact file paths, function names, and error messages.";

// Used when an earlier summary exists. It refers to the <previous-summary> tags by name, so the
// tag written in summarize_messages must change together with this text.
const std::string_view kSummaryUpdatePrompt =
    "The messages above are NEW conversation messages to incorporate into the existing summary "
    "provided in "
    "<previous-summary> tags.\n"
    "\n"
    "Update the existing structured summary with new information. RULES:\n"
    "- PRESERVE all existing information from the previous summary\n"
    "- ADD new progress, decisions, and context from the new messages\n"
    "- UPDATE the Progress section: move items from \"In Progress\" to \"Done\" when completed\n"
    "- UPDATE \"Next Steps\" based on what was accomplished\n"
    "- PRESERVE exact file paths, function names, and error messages\n"
    "- If something is no longer relevant, you may remove it\n"
    "\n"
    "Use this EXACT format:\n"
    "\n"
    "## Goal\n"
    "[Preserve existing goals, add new ones if the task expanded]\n"
    "\n"
    "## Constraints & Preferences\n"
    "- [Preserve existing, add new ones discovered]\n"
    "\n"
    "## Progress\n"
    "### Done\n"
    "- [x] [Include previously done items AND newly completed items]\n"
    "\n"
    "### In Progress\n"
    "- [ ] [Current work - update based on progress]\n"
    "\n"
    "### Blocked\n"
    "- [Current blockers - remove if resolved]\n"
    "\n"
    "## Key Decisions\n"
    "- **[Decision]**: [Brief rationale] (preserve all previous, add new)\n"
    "\n"
    "## Next Steps\n"
    "1. [Update based on current state]\n"
    "\n"
    "## Critical Context\n"
    "- [Preserve important context, add new if needed]\n"
    "\n"
    "Keep each section concise. Preserve exact file paths, function names, and error messages.";

// Unlike the two prompts above, this one has no Critical Context section and does not mention
// where the conversation stands.
const std::string_view kBranchSummaryPrompt =
    "Create a structured summary of this conversation branch for context when returning later.\n"
    "\n"
    "Use this EXACT format:\n"
    "\n"
    "## Goal\n"
    "[What was the user trying to accomplish in this branch?]\n"
    "\n"
    "## Constraints & Preferences\n"
    "- [Any constraints, preferences, or requirements mentioned]\n"
    "- [Or \"(none)\" if none were mentioned]\n"
    "\n"
    "## Progress\n"
    "### Done\n"
    "- [x] [Completed tasks/changes]\n"
    "\n"
    "### In Progress\n"
    "- [ ] [Work that was started but not finished]\n"
    "\n"
    "### Blocked\n"
    "- [Issues preventing progress, if any]\n"
    "\n"
    "## Key Decisions\n"
    "- **[Decision]**: [Brief rationale]\n"
    "\n"
    "## Next Steps\n"
    "1. [What should happen next to continue this work]\n"
    "\n"
    "Keep each section concise. Preserve exact file paths, function names, and error messages.";

namespace {

// Counted in UTF-8 characters, not bytes, and applied to each tool result separately. User text,
// assistant text and call arguments are not shortened.
constexpr std::size_t kToolResultCharacterLimit = 2000;

// Instructions that are absent or only whitespace leave the prompt as it is, so no empty focus
// line reaches the model.
std::string with_focus(std::string_view prompt, const std::optional<std::string>& instructions) {
    std::string result(prompt);
    if (instructions) {
        std::string_view trimmed = trim_unicode_space(*instructions);
        if (!trimmed.empty()) result += "\n\nAdditional focus: " + std::string(trimmed);
    }
    return result;
}

// Renders a call on one line, such as read(limit=5; path="a.txt"), with each value as JSON text.
// Arguments that are not a JSON object give just the name and empty parentheses. The pointer is
// dereferenced directly, so a call must hold a JSON value here.
std::string render_call(const ToolCall& call) {
    std::string arguments;
    if (call.arguments->is_object()) {
        bool first = true;
        for (const auto& [key, value] : call.arguments->items()) {
            if (!first) arguments += "; ";
            first = false;
            arguments += key + "=" + to_json_text(value);
        }
    }
    return call.name + "(" + arguments + ")";
}

// Sends a single user message with no earlier turns, and waits for the stream's final message. The
// budget becomes max_tokens and so caps the length of the answer; other options keep their
// defaults.
Result<AssistantMessage> request_summary(const Model& model,
                                         const std::optional<std::string>& api_key,
                                         const StreamFn& stream_fn, std::string user_text,
                                         std::uint32_t budget) {
    StreamContext context;
    context.system_prompt = std::string(kSummarizationSystemPrompt);
    context.messages.push_back(user_message_from_text(user_text));
    StreamOptions options = StreamOptions::defaults();
    options.api_key = api_key;
    options.max_tokens = budget;
    return stream_fn(model, std::move(context), std::move(options)).final_message();
}

}  // namespace

std::string wrap_conversation_prompt(std::string_view conversation, std::string_view prompt) {
    return "<conversation>\n" + std::string(conversation) + "\n</conversation>\n\n" +
           std::string(prompt);
}

// Each part starts with a label in brackets, and a blank line separates the parts. Messages that
// yield no text add nothing, so an empty list gives an empty string.
std::string serialize_conversation(const std::vector<Message>& messages) {
    // Written straight into one text: a long conversation is tens of megabytes.
    std::string out;
    // The separator goes before a part rather than after it, which keeps the text free of leading
    // and trailing blank lines whichever messages are skipped.
    auto start_part = [&](std::string_view label) {
        if (!out.empty()) out.append("\n\n");
        out.append(label);
    };
    // One part for the blocks of one kind, joined by `separator`; none without such blocks.
    auto append_joined = [&](const AssistantMessage& assistant, std::string_view label,
                             std::string_view separator, auto&& text_of) {
        // The label is written only once a matching block turns up, so an assistant message
        // without thinking gets no empty thinking part.
        bool first = true;
        for (const auto& block : assistant.content) {
            std::optional<std::string> text = text_of(block);
            if (!text) continue;
            if (first) start_part(label);
            if (!first) out.append(separator);
            out.append(*text);
            first = false;
        }
    };
    // An assistant message gives up to three parts in a fixed order: thinking, text, calls. Blocks
    // are grouped by kind, so the content text, call, text comes out as both texts in one part,
    // followed by the call.
    for (const auto& message : messages) {
        if (auto* user = message.as_user()) {
            std::string text = join_text_blocks(user->content);
            if (text.empty()) continue;
            start_part("[User]: ");
            out.append(text);
        } else if (auto* assistant = message.as_assistant()) {
            append_joined(*assistant, "[Assistant thinking]: ", "\n",
                          [](const ContentBlock& block) -> std::optional<std::string> {
                              if (auto* thinking = block.as_thinking())
                                  return thinking->thinking.str();
                              return std::nullopt;
                          });
            append_joined(*assistant, "[Assistant]: ", "\n",
                          [](const ContentBlock& block) -> std::optional<std::string> {
                              if (auto* text = block.as_text()) return text->text.str();
                              return std::nullopt;
                          });
            append_joined(*assistant, "[Assistant tool calls]: ", "; ",
                          [](const ContentBlock& block) -> std::optional<std::string> {
                              if (auto* call = block.as_tool_call()) return render_call(*call);
                              return std::nullopt;
                          });
        } else if (auto* result = message.as_tool_result()) {
            std::string text = join_text_blocks(result->content);
            if (text.empty()) continue;
            start_part("[Tool result]: ");
            // The limit is compared in characters, so a result of 2000 three-byte characters is
            // kept whole although it takes 6000 bytes.
            const std::size_t characters = utf8_length(text);
            if (characters <= kToolResultCharacterLimit) {
                out.append(text);
                continue;
            }
            // The character limit is turned into a byte offset because append counts bytes;
            // cutting at byte 2000 could split a multi-byte character. A result of 2500 characters
            // keeps its first 2000 and ends with "[... 500 more characters truncated]".
            out.append(text, 0, utf8_offset_of_character(text, kToolResultCharacterLimit));
            out.append("\n\n[... ")
                .append(std::to_string(characters - kToolResultCharacterLimit))
                .append(" more characters truncated]");
        }
    }
    return out;
}

// Looks at the calls themselves and not at their results, so a path is listed whatever the tool
// returned. Sets drop repeated paths.
FileOperations collect_file_operations(const std::vector<Message>& messages) {
    FileOperations operations;
    for (const auto& message : messages) {
        auto* assistant = message.as_assistant();
        if (!assistant) continue;
        for (const auto& block : assistant->content) {
            auto* call = block.as_tool_call();
            if (!call) continue;
            const Json* path = json_member(call->arguments.get(), "path");
            // Calls without a string "path" are skipped, since get<std::string> below needs a JSON
            // string.
            if (!path || !path->is_string()) continue;
            if (call->name == "read") operations.read.insert(path->get<std::string>());
            if (call->name == "write") operations.written.insert(path->get<std::string>());
            if (call->name == "edit") operations.edited.insert(path->get<std::string>());
        }
    }
    return operations;
}

// A path that was both read and changed is listed only as modified. With read {a, b}, written {b}
// and edited {c}, the read-files block holds a and the modified-files block holds b and c. Paths
// come out sorted, as the sets keep them.
void format_file_operations(std::string& text, const FileOperations& operations) {
    std::set<std::string> modified = operations.written;
    modified.insert(operations.edited.begin(), operations.edited.end());
    std::vector<std::string> read_only;
    for (const auto& path : operations.read)
        if (!modified.contains(path)) read_only.push_back(path);
    std::vector<std::string> blocks;
    auto block = [](std::string_view tag, const auto& paths) {
        std::string joined;
        for (const auto& path : paths) joined += (joined.empty() ? "" : "\n") + path;
        return "<" + std::string(tag) + ">\n" + joined + "\n</" + std::string(tag) + ">";
    };
    if (!read_only.empty()) blocks.push_back(block("read-files", read_only));
    if (!modified.empty()) blocks.push_back(block("modified-files", modified));
    // Returning before the blank line is added leaves the summary untouched when no file was
    // involved.
    if (blocks.empty()) return;
    text += "\n\n";
    for (std::size_t i = 0; i < blocks.size(); ++i) text += (i ? "\n\n" : "") + blocks[i];
}

// The presence of an earlier summary, not its content, selects the update prompt and the extra
// tagged section. The file lists cover only the messages passed in; paths from earlier rounds
// reach the model through the previous summary.
Result<std::string> summarize_messages(
    const Model& model, const std::optional<std::string>& api_key, const StreamFn& stream_fn,
    const std::vector<Message>& messages, const std::optional<std::string>& custom_instructions,
    const std::optional<std::string>& previous_summary, std::uint32_t budget) {
    std::string conversation = serialize_conversation(messages);
    std::string prompt = with_focus(previous_summary ? kSummaryUpdatePrompt : kSummaryBasePrompt,
                                    custom_instructions);
    // The order matters: transcript, earlier summary, then instructions, because the prompts refer
    // to what stands above them.
    std::string user_text = previous_summary
                                ? "<conversation>\n" + conversation +
                                      "\n</conversation>\n\n<previous-summary>\n" +
                                      *previous_summary + "\n</previous-summary>\n\n" + prompt
                                : wrap_conversation_prompt(conversation, prompt);
    auto final = request_summary(model, api_key, stream_fn, std::move(user_text), budget);
    // Errors and aborts are recognised by the stop reason, and the message's own error text is
    // preferred over the generic one. An answer with any other stop reason is accepted as it
    // stands.
    if (final->stop_reason == StopReason::Error || final->stop_reason == StopReason::Aborted)
        return fail(final->error_message.value_or("summarization failed"));
    std::string summary = join_text_blocks(final->content);
    // Paths are taken from the tool calls rather than from the model's answer, so they stay exact
    // even if the model omits or alters them.
    format_file_operations(summary, collect_file_operations(messages));
    return summary;
}

// Always uses default_stream_fn and a fixed budget of 2048 tokens, so a caller cannot substitute
// its own stream here.
Result<std::string> summarize_branch(const Model& model, const std::optional<std::string>& api_key,
                                     const std::vector<Message>& messages,
                                     const std::optional<std::string>& focus) {
    std::string user_text = wrap_conversation_prompt(serialize_conversation(messages),
                                                     with_focus(kBranchSummaryPrompt, focus));
    auto final = request_summary(model, api_key, default_stream_fn, std::move(user_text), 2048);
    if (final->stop_reason == StopReason::Error || final->stop_reason == StopReason::Aborted)
        return fail(final->error_message.value_or("branch summarization failed"));
    // The preamble tells whoever reads the summary later that this work happened on another
    // branch.
    std::string summary =
        "The user explored a different conversation branch before returning here.\nSummary of that "
        "exploration:\n\n" +
        join_text_blocks(final->content);
    format_file_operations(summary, collect_file_operations(messages));
    return summary;
}

// Copies the messages in the order of the given ids. Ids the session does not know, and entries
// that are not messages, are skipped without an error.
std::vector<Message> collect_branch_messages(const std::vector<std::string>& entry_ids,
                                             const SessionFile& session) {
    std::vector<Message> messages;
    for (const auto& id : entry_ids) {
        const SessionEntry* entry = session.find_entry(id);
        if (!entry) continue;
        if (auto* message = entry->as<MessageEntry>()) messages.push_back(message->message);
    }
    return messages;
}

}  // namespace moxel
