/*
 * Builds a session's tree from flat maps, frees it, steps through entries in file order and makes
 * one-line previews. build_tree_node keeps its own stack of frames: make_node copies an entry and
 * its label into a node, the node gathers its finished children, and sort_children orders them
 * before the node moves into its parent. The destructor likewise works from a list instead of
 * calling itself down the tree.
 */
#include "session/src/session_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "ai/src/message.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

constexpr std::size_t kPreviewCharacters = 60;

[[noreturn]] void tree_invariant_failed(const char* what) {
    std::fprintf(stderr, "moxel: internal error: %s\n", what);
    std::abort();
}

SessionTreeNode make_node(std::string_view id, const EntriesById& entries,
                          const LabelsById& labels) {
    auto found = entries.find(std::string(id));
    // A null pointer in the map is as fatal as a missing id, since the node needs an entry to
    // copy.
    if (found == entries.end() || !found->second) tree_invariant_failed("id is known");
    SessionTreeNode node(*found->second);
    if (auto label = labels.find(std::string(id)); label != labels.end()) {
        node.label = label->second.label;
        node.label_timestamp = label->second.timestamp;
    }
    return node;
}

void sort_children(SessionTreeNode& node) {
    // Stable, so children with equal timestamps stay in the order of their id list.
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const SessionTreeNode& a, const SessionTreeNode& b) {
                         return a.entry.base().timestamp < b.entry.base().timestamp;
                     });
}

std::string preview_raw_text(const SessionEntry& entry) {
    if (auto* message = entry.as<MessageEntry>()) {
        if (auto* user = message->message.as_user()) {
            for (const auto& block : user->content)
                if (auto* text = block.as_text()) return text->text.str();
            return {};
        }
        if (auto* assistant = message->message.as_assistant())
            return join_text_blocks(assistant->content);
        return {};
    }
    if (auto* change = entry.as<ModelChangeEntry>())
        return change->provider + "/" + change->model_id;
    if (auto* level = entry.as<ThinkingLevelChangeEntry>()) return level->thinking_level;
    if (auto* compaction = entry.as<CompactionEntry>()) return compaction->summary;
    if (auto* summary = entry.as<BranchSummaryEntry>()) return summary->summary;
    if (auto* info = entry.as<SessionInfoEntry>()) return info->name.value_or("");
    if (auto* label = entry.as<LabelEntry>()) return label->label.value_or("");
    if (auto* leaf = entry.as<LeafEntry>()) return leaf->target_id ? "-> " + *leaf->target_id : "";
    return {};
}

}  // namespace

SessionTreeNode::~SessionTreeNode() {
    // Each node taken from the list gives up its children before it is destroyed, so its own
    // destructor finds nothing to do: a chain of 5000 descendants is 5000 turns of the loop, not
    // 5000 nested calls.
    std::vector<SessionTreeNode> pending = std::move(children);
    children.clear();
    while (!pending.empty()) {
        SessionTreeNode node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node.children) pending.push_back(std::move(child));
        node.children.clear();
    }
}

SessionTreeNode build_tree_node(std::string_view id, const EntriesById& entries,
                                const LabelsById& labels, const ChildIdsById& child_ids) {
    // One frame per node under construction: its child ids and how many of them are built.
    struct Frame {
        SessionTreeNode node;
        const std::vector<std::string>* child_ids;
        std::size_t next = 0;
    };
    auto children_of = [&](std::string_view parent) -> const std::vector<std::string>* {
        auto found = child_ids.find(std::string(parent));
        return found == child_ids.end() ? nullptr : &found->second;
    };
    // One set for the whole tree, not for one path: an id listed under two parents stays only
    // where it is reached first. The root is in it from the start, so a cycle back to it ends
    // there.
    std::unordered_set<std::string> seen{std::string(id)};
    std::vector<Frame> stack;
    stack.push_back(Frame{make_node(id, entries, labels), children_of(id)});
    while (true) {
        // Valid only until the next push_back, which may move the frames, so it is fetched afresh
        // on each turn.
        Frame& top = stack.back();
        if (top.child_ids && top.next < top.child_ids->size()) {
            // Counted before the push, so the parent goes on with its next child once it is on top
            // again. The reference points into the id map, not the stack.
            const std::string& child = (*top.child_ids)[top.next++];
            if (!seen.insert(child).second) continue;
            SessionTreeNode node = make_node(child, entries, labels);
            const std::vector<std::string>* grandchildren = children_of(child);
            stack.push_back(Frame{std::move(node), grandchildren});
            continue;
        }
        sort_children(top.node);
        if (stack.size() == 1) break;
        // Moved out first, as pop_back destroys the frame that holds it.
        SessionTreeNode done = std::move(top.node);
        stack.pop_back();
        stack.back().node.children.push_back(std::move(done));
    }
    return std::move(stack.back().node);
}

const SessionEntry* next_root_entry(const std::vector<SessionEntry>& entries,
                                    std::size_t& position) {
    while (position < entries.size()) {
        const SessionEntry& entry = entries[position++];
        if (!entry.base().parent_id) return &entry;
    }
    return nullptr;
}

// An entry without a parent matches no id here, not even an empty one; next_root_entry finds
// those.
const SessionEntry* next_child_entry(const std::vector<SessionEntry>& entries,
                                     std::size_t& position, std::string_view parent_id) {
    while (position < entries.size()) {
        const SessionEntry& entry = entries[position++];
        if (entry.base().parent_id == parent_id) return &entry;
    }
    return nullptr;
}

std::string entry_preview_line(const SessionEntry& entry) {
    const std::string raw = preview_raw_text(entry);
    std::string_view rest = raw;
    std::string line;
    // Counts characters, not bytes, and includes the single blanks: `a  b` counts three.
    std::size_t characters = 0;
    bool blank_pending = false;
    while (!rest.empty()) {
        if (std::size_t space = unicode_space_length_at(rest)) {
            // A blank waits until another character follows, so white space that ends the text is
            // not written, and none is noted before the first character.
            blank_pending = !line.empty();
            rest.remove_prefix(space);
            continue;
        }
        if (blank_pending) {
            if (characters == kPreviewCharacters) break;
            line += ' ';
            ++characters;
            blank_pending = false;
        }
        const std::size_t length = utf8_character_bytes_at(rest, 0);
        if (characters == kPreviewCharacters) break;
        line.append(rest.substr(0, length));
        ++characters;
        rest.remove_prefix(length);
    }
    return line;
}

}  // namespace moxel
