/*
 * Answers questions about an entry whose kind is known only at run time: its shared fields, its
 * "type" text, and where it leaves the session's leaf.
 */
#include "session/src/session_entry.h"

namespace moxel {

const EntryBase& SessionEntry::base() const {
    return std::visit([](const auto& entry) -> const EntryBase& { return entry.base; },
                      static_cast<const variant&>(*this));
}

EntryBase& SessionEntry::base() {
    return std::visit([](auto& entry) -> EntryBase& { return entry.base; },
                      static_cast<variant&>(*this));
}

std::string_view SessionEntry::type_name() const {
    // The cases follow the order of the alternatives in the variant, so reordering those without
    // these changes the text written to disk.
    switch (index()) {
        case 0:
            return "message";
        case 1:
            return "model_change";
        case 2:
            return "thinking_level_change";
        case 3:
            return "compaction";
        case 4:
            return "branch_summary";
        case 5:
            return "session_info";
        case 6:
            return "label";
        default:
            return "leaf";
    }
}

const AssistantMessage* SessionEntry::assistant_message() const {
    const auto* entry = as<MessageEntry>();
    return entry ? entry->message.as_assistant() : nullptr;
}

std::optional<std::string> leaf_after(const SessionEntry& entry) {
    // A leaf entry without a target yields none, which leaves the session with no leaf.
    if (const auto* leaf = entry.as<LeafEntry>()) return leaf->target_id;
    return entry.id();
}

}  // namespace moxel
