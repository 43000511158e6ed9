#pragma once
// What a session yields for the agent: the messages on the path from the root to the leaf, with
// the latest compaction's summary in place of the history before its cut and branch summaries
// as user messages, the entry each message came from, and the latest model and thinking level.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/src/message.h"
#include "session/src/session_entry.h"

namespace moxel {

struct SessionModelRef {
    std::string provider;
    std::string model_id;
    bool operator==(const SessionModelRef&) const = default;
};

struct SessionContext {
    std::vector<Message> messages;                      // oldest first
    std::vector<std::optional<std::string>> entry_ids;  // none for the compaction summary
    std::optional<SessionModelRef> model;
    std::optional<std::string> thinking_level;
};

// The synthesized user messages' texts.
std::string compaction_summary_text(std::uint64_t tokens_before, std::string_view summary);
std::string branch_summary_text(std::string_view summary);

// The ids from the entry up through its parents to the root, the entry's own first; empty when
// no entry has the id. Stops at a parent that names no entry, and at an entry met twice.
std::vector<std::string> ancestor_ids(const std::vector<SessionEntry>& entries,
                                      std::string_view id);

}  // namespace moxel
