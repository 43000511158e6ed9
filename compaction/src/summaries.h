/*
 * Declares the prompts, the two calls that ask the model for a summary, and the text steps they
 * are built from. Messages are serialized, wrapped with a prompt and sent, and the file operations
 * found in them are appended to the answer. A failed or aborted request comes back as an error in
 * the Result.
 */
#pragma once
// Asking the model to summarize part of a conversation: the older part of a session for
// compaction, or an abandoned branch when the user navigates away from it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/src/message.h"
#include "ai/src/model.h"
#include "ai/src/stream.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

extern const std::string_view kSummarizationSystemPrompt;
extern const std::string_view kSummaryBasePrompt;
extern const std::string_view kSummaryUpdatePrompt;
extern const std::string_view kBranchSummaryPrompt;

Result<std::string> summarize_messages(
    const Model& model, const std::optional<std::string>& api_key, const StreamFn& stream_fn,
    const std::vector<Message>& messages, const std::optional<std::string>& custom_instructions,
    const std::optional<std::string>& previous_summary, std::uint32_t budget);

Result<std::string> summarize_branch(const Model& model, const std::optional<std::string>& api_key,
                                     const std::vector<Message>& messages,
                                     const std::optional<std::string>& focus);

// Long tool results are shortened, so the messages cannot be rebuilt from this text.
std::string serialize_conversation(const std::vector<Message>& messages);
std::string wrap_conversation_prompt(std::string_view conversation, std::string_view prompt);

// One path may be in several sets; format_file_operations resolves the overlap.
struct FileOperations {
    std::set<std::string> read, written, edited;
};
FileOperations collect_file_operations(const std::vector<Message>& messages);
// Appends to text in place.
void format_file_operations(std::string& text, const FileOperations& operations);

std::vector<Message> collect_branch_messages(const std::vector<std::string>& entry_ids,
                                             const SessionFile& session);

}  // namespace moxel
