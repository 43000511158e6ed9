#pragma once
// What the conversation looks like on screen: user messages, assistant text, thinking, tool
// blocks and notes, in display order. The streaming entries of the current message are found
// through stored indices, which every insertion and removal keeps pointing at their entries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ai/src/message.h"
#include "platform/src/json.h"
#include "platform/src/shared_text.h"

namespace moxel {

enum class EntryKind : std::uint8_t { User, Assistant, Thinking, Tool, Info, Error };

struct ToolTextOutput {
    std::string text;
    bool operator==(const ToolTextOutput&) const = default;
};

struct ToolDiffOutput {
    std::string diff;
    bool operator==(const ToolDiffOutput&) const = default;
};

struct ToolImageOutput {
    std::string text;  // the label shown with the image
    std::optional<std::string> mime_type;
    std::optional<std::string> data;  // base64
    bool operator==(const ToolImageOutput&) const = default;
};

using ToolOutput = std::variant<ToolTextOutput, ToolDiffOutput, ToolImageOutput>;

struct ToolBlock {
    std::string name;
    std::string summary;               // one line of the call's arguments; may be empty
    std::optional<ToolOutput> result;  // absent until the first output arrives
    bool is_error = false;
    bool finished = false;  // the tool's result arrived; output may come before it
    bool operator==(const ToolBlock&) const = default;
};

struct TranscriptEntry {
    // Shared with the message it shows where it can be: a pasted or loaded text of many
    // megabytes is held once by the agent, the session and the screen.
    SharedText text;
    std::optional<ToolBlock> tool;  // only on Tool entries
    EntryKind kind = EntryKind::Info;
};

class Transcript {
  public:
    void push_entry(EntryKind kind, SharedText text);
    // A stored message of a loaded conversation: user text, assistant thinking and text; tool
    // results and tool calls are not shown.
    void push_assistant_message(const Message& message);
    // Room for `count` more entries at once (a loaded conversation's, about one a message).
    void reserve_more(std::size_t count) { entries_.reserve(entries_.size() + count); }

    void insert_entry(std::size_t position, TranscriptEntry entry);
    void remove_entry(std::size_t position);

    // A new answer: its tool calls are told apart from an earlier answer's, whose ids a provider
    // may use again.
    void start_answer();
    // The first unfinished block of the call `tool_call_id` among the latest answer's calls: two
    // calls of one answer may share an id too, and their results then fill them in turn.
    std::optional<std::size_t> find_tool_entry(std::string_view tool_call_id) const;
    void add_tool_entry(std::string tool_call_id, std::size_t index);

    // Adds to the end of an entry's text: the one change that keeps the revision, so that the
    // view takes only the new end of a streaming text instead of comparing it whole.
    void append_text(std::size_t index, std::string_view more);
    // Gives an entry a longer text that continues its own, such as the streamed message's text
    // itself, shared instead of copied: keeps the revision, as append_text does.
    void continue_text(std::size_t index, SharedText longer);

    // Changes whenever the entries may have changed other than by append_text (any access that
    // can change them counts); two transcripts that differ never share one.
    std::uint64_t revision() const { return revision_; }

    const std::vector<TranscriptEntry>& entries() const { return entries_; }
    std::vector<TranscriptEntry>& entries() {
        touch();
        return entries_;
    }

    std::optional<std::size_t> live_text;      // the assistant entry the message streams into
    std::optional<std::size_t> live_thinking;  // the thinking entry of the same message
    // The thinking block that the live thinking entry ends with, and its length when the entry
    // last took it in: a delta that continues it is added to the entry's end.
    std::optional<std::size_t> live_thinking_block;
    std::size_t live_thinking_block_size = 0;

  private:
    void touch();

    std::uint64_t revision_ = 0;
    std::vector<TranscriptEntry> entries_;
    // The latest answer's calls, in start order.
    std::vector<std::pair<std::string, std::size_t>> tool_entries_;
};

// The text blocks of a message joined without a separator.
std::string visible_text(const std::vector<ContentBlock>& content);
// The same, sharing the text of a message of one text block rather than copying it.
SharedText shared_visible_text(const std::vector<ContentBlock>& content);
// The text of a message's only text block; null when it has none or several.
const SharedText* only_visible_text(const std::vector<ContentBlock>& content);
// The non-blank thinking blocks, each trimmed, joined with a blank line.
std::string thinking_text(const std::vector<ContentBlock>& content);

// The first string among the usual argument keys, reduced to its first non-blank line and at
// most 100 characters.
std::string tool_summary(const Json& args);

}  // namespace moxel
