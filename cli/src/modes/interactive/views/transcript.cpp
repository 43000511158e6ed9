/*
 * Keeps the display list of a conversation and reduces messages and tool arguments to the text
 * shown in it. Inserting and removing entries moves the stored live and tool indices along, so
 * they go on naming the same entries, and draws a new revision. Streaming only lengthens an
 * existing entry and leaves the revision alone. start_answer has to come before the new answer's
 * calls are added, since it forgets the calls recorded so far.
 */
#include "cli/src/modes/interactive/views/transcript.h"

#include <atomic>

#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Every stored index at or past `position` moves by `delta` (+1 after an insertion, -1 after a
// removal, where the removed index itself is dropped by the caller first).
void shift_from(std::optional<std::size_t>& index, std::size_t position, bool inserted) {
    // The two cases differ at `position` itself: an insertion there pushes that entry back, so
    // index 2 becomes 3, while a removal moves only the later ones.
    if (!index) return;
    if (inserted && *index >= position) ++*index;
    if (!inserted && *index > position) --*index;
}

// Revisions are drawn from one counter, so no two states of any transcripts share one.
std::uint64_t next_revision() {
    static std::atomic<std::uint64_t> counter{0};
    // The first value is 1, so 0 stays the revision of a transcript that was never touched;
    // render_transcript takes no shortcut for 0.
    return ++counter;
}

}  // namespace

void Transcript::touch() { revision_ = next_revision(); }

void Transcript::push_entry(EntryKind kind, SharedText text) {
    touch();
    entries_.push_back(TranscriptEntry{std::move(text), std::nullopt, kind});
}

void Transcript::append_text(std::size_t index, std::string_view more) {
    // An index past the end is ignored, here and in continue_text.
    if (index < entries_.size()) entries_[index].text.append(more);
}

void Transcript::continue_text(std::size_t index, SharedText longer) {
    // The caller must make sure that `longer` begins with the old text. Under an unchanged
    // revision the view may compare sizes alone, so another text of the same length would not be
    // redrawn.
    if (index < entries_.size()) entries_[index].text = std::move(longer);
}

void Transcript::push_assistant_message(const Message& message) {
    if (const auto* user = message.as_user()) {
        SharedText text = shared_visible_text(user->content);
        if (!blank(text)) push_entry(EntryKind::User, std::move(text));
    } else if (const auto* assistant = message.as_assistant()) {
        std::string thinking = thinking_text(assistant->content);
        // Thinking is pushed first, so it stands above the answer's text. Blank texts make no
        // entry.
        if (!thinking.empty()) push_entry(EntryKind::Thinking, std::move(thinking));
        SharedText text = shared_visible_text(assistant->content);
        if (!blank(text)) push_entry(EntryKind::Assistant, std::move(text));
    }
}

void Transcript::insert_entry(std::size_t position, TranscriptEntry entry) {
    touch();
    // A position past the end appends: 10 in a list of three becomes 3.
    if (position > entries_.size()) position = entries_.size();
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
    shift_from(live_text, position, true);
    shift_from(live_thinking, position, true);
    for (auto& [id, index] : tool_entries_)
        if (index >= position) ++index;
}

void Transcript::remove_entry(std::size_t position) {
    if (position >= entries_.size()) return;
    touch();
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    // Indices of the removed entry go first: shift_from leaves an index equal to `position` alone,
    // and it would then name the entry that moved into the gap.
    if (live_text == position) live_text.reset();
    if (live_thinking == position) live_thinking.reset();
    shift_from(live_text, position, false);
    shift_from(live_thinking, position, false);
    std::erase_if(tool_entries_, [position](const auto& pair) { return pair.second == position; });
    for (auto& [id, index] : tool_entries_)
        if (index > position) --index;
}

void Transcript::start_answer() { tool_entries_.clear(); }

std::optional<std::size_t> Transcript::find_tool_entry(std::string_view tool_call_id) const {
    for (const auto& [id, index] : tool_entries_) {
        // The access is unchecked and relies on insert_entry and remove_entry keeping the recorded
        // indices in range.
        const auto& tool = entries_[index].tool;
        // Once the first of two calls with one id is finished, the next lookup passes over it and
        // finds the second.
        if (id == tool_call_id && tool && !tool->finished) return index;
    }
    return std::nullopt;
}

void Transcript::add_tool_entry(std::string tool_call_id, std::size_t index) {
    tool_entries_.emplace_back(std::move(tool_call_id), index);
}

std::string visible_text(const std::vector<ContentBlock>& content) {
    std::string text;
    for (const auto& block : content)
        if (const auto* piece = block.as_text()) text += piece->text.view();
    return text;
}

const SharedText* only_visible_text(const std::vector<ContentBlock>& content) {
    const TextContent* only = nullptr;
    for (const auto& block : content) {
        const auto* piece = block.as_text();
        if (!piece) continue;
        // A second text block settles it, even an empty one. The pointer returned below points
        // into `content` and lives no longer than it.
        if (only) return nullptr;
        only = piece;
    }
    return only ? &only->text : nullptr;
}

SharedText shared_visible_text(const std::vector<ContentBlock>& content) {
    if (const SharedText* only = only_visible_text(content)) return *only;
    return SharedText(visible_text(content));
}

std::string thinking_text(const std::vector<ContentBlock>& content) {
    std::string text;
    for (const auto& block : content) {
        const auto* thinking = block.as_thinking();
        if (!thinking) continue;
        std::string_view trimmed = trim_unicode_space(thinking->thinking.view());
        if (trimmed.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += trimmed;
    }
    return text;
}

std::string tool_summary(const Json& args) {
    if (!args.is_object()) return {};
    const Json* value = nullptr;
    // The order here is the priority, not the order in `args`. A value that is no string is passed
    // over: {"command": 5, "path": "a"} gives "a".
    for (const char* key : {"command", "path", "file_path", "pattern", "query", "url"}) {
        auto found = args.find(key);
        if (found != args.end() && found->is_string()) {
            value = &*found;
            break;
        }
    }
    if (!value) return {};
    const std::string& whole = value->get_ref<const std::string&>();
    std::string_view line;
    std::string_view rest = whole;
    // Finds the first line that is not blank: "\n  ls -la\r\npwd" gives "ls -la". If all are
    // blank, the summary is empty.
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view candidate = rest.substr(0, end);
        if (candidate.ends_with('\r')) candidate.remove_suffix(1);
        if (!blank(candidate)) {
            line = trim_unicode_space(candidate);
            break;
        }
        if (end == std::string_view::npos) return {};
        rest.remove_prefix(end + 1);
    }
    // Counted in characters, not bytes.
    const std::u32string characters = decode_code_points_lossy(line);
    // 100 characters stay whole; 101 become the first 99 and an ellipsis, 100 again.
    if (characters.size() <= 100) return std::string(line);
    std::string cut;
    for (std::size_t i = 0; i < 99; ++i) append_utf8(cut, characters[i]);
    return cut + "\u2026";
}

}  // namespace moxel
