#pragma once
// The whole tree of a session for the tree views: nodes with their labels and children, the
// steps that find roots and children in file order, and the one-line preview of an entry.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session/src/session_entry.h"

namespace moxel {

struct SessionTreeNode {
    SessionEntry entry;  // a copy
    std::optional<std::string> label;
    std::optional<std::string> label_timestamp;  // of the label entry that set the label
    std::vector<SessionTreeNode> children;       // by entry timestamp, oldest first

    explicit SessionTreeNode(SessionEntry entry) : entry(std::move(entry)) {}
    SessionTreeNode(SessionTreeNode&&) noexcept = default;
    SessionTreeNode& operator=(SessionTreeNode&&) noexcept = default;
    // A branch of a long conversation is thousands of levels deep: freed level by level instead of
    // recursively, so the stack does not run out.
    ~SessionTreeNode();
};

struct EntryLabel {
    std::string label;
    std::string timestamp;  // of the labelling entry
};

// The maps that the caller builds from a session, keyed by entry id. The entry map lends the
// session's entries.
using EntriesById = std::unordered_map<std::string, const SessionEntry*>;
using LabelsById = std::unordered_map<std::string, EntryLabel>;
using ChildIdsById = std::unordered_map<std::string, std::vector<std::string>>;  // in file order

// The node of `id` with its whole subtree. Every id that the child lists name must be in
// `entries` (a missing one is fatal). Built without recursion; an id met a second time (a cycle in
// an edited file) is left out there.
SessionTreeNode build_tree_node(std::string_view id, const EntriesById& entries,
                                const LabelsById& labels, const ChildIdsById& child_ids);

// Iterator steps over the entries in file order from `position`, which they leave after the entry
// they return: the next entry without a parent, and the next child of `parent_id`. Null at the end.
const SessionEntry* next_root_entry(const std::vector<SessionEntry>& entries,
                                    std::size_t& position);
const SessionEntry* next_child_entry(const std::vector<SessionEntry>& entries,
                                     std::size_t& position, std::string_view parent_id);

// The entry's text on one line: runs of white space made single blanks, trimmed, cut after 60
// characters.
std::string entry_preview_line(const SessionEntry& entry);

}  // namespace moxel
