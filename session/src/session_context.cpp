/*
 * Everything here rests on one walk, visit_path_messages, which decides which entries of a path
 * become messages and in what order. The context builder copies what the walk yields, while the
 * visitor and the counter use it without keeping a list, so all three agree on the messages. Model
 * and thinking level come from a separate pass over the whole path, so a compaction hides no
 * earlier choice.
 */
#include "session/src/session_context.h"

#include <fmt/format.h>

#include <unordered_map>

#include "platform/src/prefault.h"
#include "session/src/session_file.h"

namespace moxel {

namespace {

Message synthesized_user_message(std::string text) {
    // Stamped with the time of the call, so the same summary gets a new timestamp on each walk.
    return UserMessage{{ContentBlock::text(text)}, now_millis()};
}

}  // namespace

std::string compaction_summary_text(std::uint64_t tokens_before, std::string_view summary) {
    return fmt::format("[Earlier conversation compacted ({} tokens). Summary:]\n{}", tokens_before,
                       summary);
}

std::string branch_summary_text(std::string_view summary) {
    return fmt::format("[Summary of an earlier branch:]\n{}", summary);
}

std::vector<std::string> ancestor_ids(const std::vector<SessionEntry>& entries,
                                      std::string_view id) {
    // Keys are views into `entries`; of entries with the same id, try_emplace keeps the first.
    std::unordered_map<std::string_view, std::size_t> first_position;
    first_position.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) first_position.try_emplace(entries[i].id(), i);
    std::vector<std::string> ids;
    auto found = first_position.find(id);
    std::vector<bool> visited(entries.size());
    // The visited flags end a parent cycle: with a's parent b and b's parent a, asking for a gives
    // a, b.
    while (found != first_position.end() && !visited[found->second]) {
        visited[found->second] = true;
        const EntryBase& base = entries[found->second].base();
        ids.push_back(base.id);
        if (!base.parent_id) break;
        found = first_position.find(*base.parent_id);
    }
    return ids;
}

SessionContext SessionFile::build_context() const {
    SessionContext context;
    const auto path = path_to();
    // Later entries overwrite earlier ones, and an assistant message counts as much as an explicit
    // change: a change to X followed by a reply from Y leaves Y.
    for (const SessionEntry* entry : path) {
        if (const auto* assistant = entry->assistant_message()) {
            context.model = SessionModelRef{assistant->provider, assistant->model};
        } else if (const auto* change = entry->as<ModelChangeEntry>()) {
            context.model = SessionModelRef{change->provider, change->model_id};
        } else if (const auto* level = entry->as<ThinkingLevelChangeEntry>()) {
            context.thinking_level = level->thinking_level;
        }
    }
    // Sized once: a long session's messages would be moved again at every doubling.
    context.messages.reserve(path.size() + 1);
    // Must follow the reserve, which fixes the address; an entry yields at most one message, so
    // the pushes below never reallocate.
    prefault_for_writing(context.messages.data(), (path.size() + 1) * sizeof(Message));
    context.entry_ids.reserve(path.size() + 1);
    // Both vectors grow together, so entry_ids[n] belongs to messages[n].
    visit_path_messages(path, [&](const Message& message, std::optional<std::string_view> id) {
        context.messages.push_back(message.clone());
        context.entry_ids.push_back(id ? std::optional<std::string>(*id) : std::nullopt);
    });
    return context;
}

// A summary message is a temporary that lives only for the call, so a visitor must clone what it
// keeps.
void SessionFile::visit_context_messages(const ContextVisitor& visit) const {
    visit_path_messages(path_to(), visit);
}

std::size_t SessionFile::context_message_count() const {
    std::size_t count = 0;
    visit_context_messages([&](const Message&, std::optional<std::string_view>) { ++count; });
    return count;
}

void SessionFile::visit_path_messages(const std::vector<const SessionEntry*>& path,
                                      const ContextVisitor& visit) const {
    // Other kinds of entry, older compactions among them, yield nothing.
    auto visit_entry = [&](const SessionEntry& entry) {
        if (const auto* message = entry.as<MessageEntry>()) {
            visit(message->message, entry.id());
        } else if (const auto* summary = entry.as<BranchSummaryEntry>();
                   summary && !summary->summary.empty()) {
            visit(synthesized_user_message(branch_summary_text(summary->summary)), entry.id());
        }
    };
    // The last compaction on the path wins.
    std::optional<std::size_t> compaction_at;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i]->as<CompactionEntry>()) compaction_at = i;
    if (!compaction_at) {
        for (const SessionEntry* entry : path) visit_entry(*entry);
        return;
    }
    const auto& compaction = *path[*compaction_at]->as<CompactionEntry>();
    visit(synthesized_user_message(
              compaction_summary_text(compaction.tokens_before, compaction.summary)),
          std::nullopt);
    // With the path m1, m2, m3, compaction, m4 and m2 as first kept, the visitor gets the summary,
    // m2, m3, m4. An id not found before the compaction keeps nothing from there.
    bool keeping = false;
    for (std::size_t i = 0; i < *compaction_at; ++i) {
        keeping = keeping || path[i]->id() == compaction.first_kept_entry_id;
        if (keeping) visit_entry(*path[i]);
    }
    for (std::size_t i = *compaction_at + 1; i < path.size(); ++i) visit_entry(*path[i]);
}

// An empty summary is still returned; nullopt means the path has no compaction.
std::optional<std::string> SessionFile::last_compaction_summary() const {
    const auto path = path_to();
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (const auto* compaction = (*it)->as<CompactionEntry>()) return compaction->summary;
    return std::nullopt;
}

}  // namespace moxel
