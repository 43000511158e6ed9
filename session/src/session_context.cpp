#include "session/src/session_context.h"

#include <fmt/format.h>

#include <unordered_map>

#include "session/src/session_file.h"

namespace moxel {

namespace {

Message synthesized_user_message(std::string text) {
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

void push_context_entry(std::vector<Message>& messages,
                        std::vector<std::optional<std::string>>& entry_ids,
                        const SessionEntry& entry) {
    if (const auto* message = entry.as<MessageEntry>()) {
        messages.push_back(message->message.clone());
        entry_ids.emplace_back(entry.id());
    } else if (const auto* summary = entry.as<BranchSummaryEntry>();
               summary && !summary->summary.empty()) {
        messages.push_back(synthesized_user_message(branch_summary_text(summary->summary)));
        entry_ids.emplace_back(entry.id());
    }
}

std::vector<std::string> ancestor_ids(const std::vector<SessionEntry>& entries,
                                      std::string_view id) {
    std::unordered_map<std::string_view, std::size_t> first_position;
    first_position.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) first_position.try_emplace(entries[i].id(), i);
    std::vector<std::string> ids;
    auto found = first_position.find(id);
    std::vector<bool> visited(entries.size());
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
    // Sized once: a long session's messages would be moved again at every doubling.
    context.messages.reserve(path.size() + 1);
    context.entry_ids.reserve(path.size() + 1);
    std::optional<std::size_t> compaction_at;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const SessionEntry& entry = *path[i];
        if (const auto* assistant = entry.assistant_message()) {
            context.model = SessionModelRef{assistant->provider, assistant->model};
        } else if (const auto* change = entry.as<ModelChangeEntry>()) {
            context.model = SessionModelRef{change->provider, change->model_id};
        } else if (const auto* level = entry.as<ThinkingLevelChangeEntry>()) {
            context.thinking_level = level->thinking_level;
        } else if (entry.as<CompactionEntry>()) {
            compaction_at = i;
        }
    }
    if (!compaction_at) {
        for (const SessionEntry* entry : path)
            push_context_entry(context.messages, context.entry_ids, *entry);
        return context;
    }
    const auto& compaction = *path[*compaction_at]->as<CompactionEntry>();
    context.messages.push_back(synthesized_user_message(
        compaction_summary_text(compaction.tokens_before, compaction.summary)));
    context.entry_ids.emplace_back(std::nullopt);
    bool keeping = false;
    for (std::size_t i = 0; i < *compaction_at; ++i) {
        keeping = keeping || path[i]->id() == compaction.first_kept_entry_id;
        if (keeping) push_context_entry(context.messages, context.entry_ids, *path[i]);
    }
    for (std::size_t i = *compaction_at + 1; i < path.size(); ++i)
        push_context_entry(context.messages, context.entry_ids, *path[i]);
    return context;
}

std::optional<std::string> SessionFile::last_compaction_summary() const {
    const auto path = path_to();
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (const auto* compaction = (*it)->as<CompactionEntry>()) return compaction->summary;
    return std::nullopt;
}

}  // namespace moxel
