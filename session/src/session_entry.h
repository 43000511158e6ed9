#pragma once
// What a session file records: its header line and the entries after it. Entries form a tree
// through their parent links; the leaf pointer of an open session marks the current position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/src/message.h"

namespace moxel {

inline constexpr std::uint32_t kSessionFormatVersion = 3;

struct SessionHeader {
    std::uint32_t version = kSessionFormatVersion;
    std::string id;
    std::string timestamp;
    std::string cwd;
    std::optional<std::string> parent_session;
    bool operator==(const SessionHeader&) const = default;
};

struct EntryBase {
    std::string id;
    std::optional<std::string> parent_id;  // none for a root entry
    std::string timestamp;
    bool operator==(const EntryBase&) const = default;
};

struct MessageEntry {
    EntryBase base;
    Message message;
    bool operator==(const MessageEntry&) const = default;
};

struct ModelChangeEntry {
    EntryBase base;
    std::string provider;
    std::string model_id;
    bool operator==(const ModelChangeEntry&) const = default;
};

struct ThinkingLevelChangeEntry {
    EntryBase base;
    std::string thinking_level;
    bool operator==(const ThinkingLevelChangeEntry&) const = default;
};

struct CompactionEntry {
    EntryBase base;
    std::string summary;
    std::string first_kept_entry_id;
    std::uint64_t tokens_before = 0;
    bool operator==(const CompactionEntry&) const = default;
};

struct BranchSummaryEntry {
    EntryBase base;
    std::string from_id;
    std::string summary;
    bool operator==(const BranchSummaryEntry&) const = default;
};

// The display name; an empty or absent name means none. The latest such entry wins.
struct SessionInfoEntry {
    EntryBase base;
    std::optional<std::string> name;
    bool operator==(const SessionInfoEntry&) const = default;
};

// A user label on another entry; an absent label clears it. The latest one per target wins.
struct LabelEntry {
    EntryBase base;
    std::string target_id;
    std::optional<std::string> label;
    bool operator==(const LabelEntry&) const = default;
};

// Moves the leaf pointer to `target_id` (none: no leaf) instead of becoming the leaf itself.
struct LeafEntry {
    EntryBase base;
    std::optional<std::string> target_id;
    bool operator==(const LeafEntry&) const = default;
};

struct SessionEntry
    : std::variant<MessageEntry, ModelChangeEntry, ThinkingLevelChangeEntry, CompactionEntry,
                   BranchSummaryEntry, SessionInfoEntry, LabelEntry, LeafEntry> {
    using variant::variant;

    const EntryBase& base() const;
    EntryBase& base();
    const std::string& id() const { return base().id; }
    // The "type" text of the variant: "message", "model_change", ...
    std::string_view type_name() const;

    template <class T>
    const T* as() const {
        return std::get_if<T>(this);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(this);
    }
    // The assistant message of a message entry, if it holds one.
    const AssistantMessage* assistant_message() const;
};

// Where the leaf points after `entry` was pushed: a leaf entry's target, else the entry itself.
std::optional<std::string> leaf_after(const SessionEntry& entry);

}  // namespace moxel
