// The tree overlay's view built from a session file: the tree of entries, then its nodes in the
// order the overlay lists them.
#include <algorithm>
#include <unordered_set>

#include "cli/src/modes/interactive/session_tree_view.h"
#include "platform/src/unicode_case.h"
#include "session/src/session_file.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

// Counted in code points over the whole message. A query that matches only beyond this point of a
// user or assistant message does not find it.
constexpr std::size_t searched_content_characters = 200;

std::string content_text(const std::vector<ContentBlock>& content) {
    return first_characters(join_text_blocks(content), searched_content_characters);
}

// What the query searches in an entry besides its label.
std::string entry_search_text(const SessionEntry& entry) {
    // Stays empty for an entry or message role that no branch below names, which leaves such an
    // entry searchable by its label alone.
    std::string text;
    if (auto* message = entry.as<MessageEntry>()) {
        if (auto* user = message->message.as_user()) {
            text = "user " + content_text(user->content);
        } else if (auto* assistant = message->message.as_assistant()) {
            text = "assistant " + content_text(assistant->content);
        } else if (auto* result = message->message.as_tool_result()) {
            // Only the tool's name is searched, not what the tool returned.
            text = "toolResult " + result->tool_name;
        }
    } else if (auto* change = entry.as<ModelChangeEntry>()) {
        text = "model " + change->model_id;
    } else if (auto* level = entry.as<ThinkingLevelChangeEntry>()) {
        text = "thinking " + level->thinking_level;
    } else if (entry.as<CompactionEntry>()) {
        text = "compaction";
    } else if (auto* summary = entry.as<BranchSummaryEntry>()) {
        text = "branch summary " + summary->summary;
    } else if (auto* info = entry.as<SessionInfoEntry>()) {
        text = info->name ? "title " + *info->name : "title";
    } else if (auto* label = entry.as<LabelEntry>()) {
        text = "label " + label->label.value_or("");
    } else if (entry.as<LeafEntry>()) {
        text = "leaf";
    }
    // The text is stored lower-cased, so a query must be lower-cased too before it is compared.
    return to_lower_full(text);
}

// Calls are keyed by their id. If an id occurs twice, the call collected last replaces the earlier
// one.
void collect_tool_calls(const SessionEntry& entry,
                        std::unordered_map<std::string, TreeToolCall>& tool_calls) {
    const AssistantMessage* assistant = entry.assistant_message();
    if (!assistant) return;
    for (const auto& block : assistant->content)
        if (const ToolCall* call = block.as_tool_call())
            tool_calls[call->id] = TreeToolCall{call->name, call->arguments};
}

}  // namespace

// Steps by whole code points so a multi-byte character is not split. For "aéb" and a count of 2 it
// advances 1 and then 2 bytes, returns "aé" and sets `cut`; for "aé" it reaches the end and `cut`
// is false.
std::string first_characters(std::string_view text, std::size_t count, bool& cut) {
    std::size_t at = 0;
    for (std::size_t characters = 0; at < text.size() && characters < count; ++characters) {
        std::size_t length = 1;
        decode_code_point(text, at, length);
        at += length;
    }
    cut = at < text.size();
    return std::string(text.substr(0, at));
}

std::string first_characters(std::string_view text, std::size_t count) {
    bool cut = false;
    return first_characters(text, count, cut);
}

// Works in two passes. The first collects every id and the final labels, because the second needs
// the full set of ids to tell a known parent from an unknown one wherever it stands in the file.
std::vector<SessionTreeNode> build_session_tree(const SessionFile& session) {
    const auto& entries = session.entries();
    LabelsById labels;
    // Holds views of the ids, not copies, so the entries must not change while the set is in use.
    std::unordered_set<std::string_view> ids;
    for (const auto& entry : entries) {
        ids.insert(entry.id());
        if (auto* label = entry.as<LabelEntry>()) {
            // Entries are read in file order, so the last label for a target wins: "a" then "b"
            // leaves "b", and a later empty or absent label removes it.
            if (label->label && !label->label->empty()) {
                labels[label->target_id] = {*label->label, label->base.timestamp};
            } else {
                labels.erase(label->target_id);
            }
        }
    }
    ChildIdsById children;
    std::vector<std::string> root_ids;
    EntriesById by_id;
    for (const auto& entry : entries) {
        const auto& parent = entry.base().parent_id;
        // An entry without a parent, with itself as parent or with a parent id the session lacks
        // becomes a root, so it still shows in the tree.
        if (parent && *parent != entry.id() && ids.contains(*parent)) {
            children[*parent].push_back(entry.id());
        } else {
            root_ids.push_back(entry.id());
        }
        by_id.emplace(entry.id(), &entry);
    }
    std::vector<SessionTreeNode> roots;
    roots.reserve(root_ids.size());
    for (const auto& id : root_ids) roots.push_back(build_tree_node(id, by_id, labels, children));
    return roots;
}

// Takes the roots by value because it empties them: one walk finds the path to the leaf, a second
// moves entries and labels into the view.
SessionTreeView build_tree_view(std::vector<SessionTreeNode> roots, TreeFilter filter,
                                std::optional<std::string> leaf_id) {
    SessionTreeView view;
    view.multi_root = roots.size() >= 2;
    view.leaf_id = leaf_id;
    view.filter = filter;

    // Every tree node with its parent in the tree, to find the nodes whose subtree holds the leaf.
    struct Visited {
        SessionTreeNode* node;
        std::optional<std::size_t> parent;
    };
    // Filled parent before child, so a parent is recorded by its index here. Children are pushed
    // in reverse so that the first one is popped first.
    std::vector<Visited> visited;
    {
        std::vector<Visited> stack;
        for (auto it = roots.rbegin(); it != roots.rend(); ++it)
            stack.push_back({&*it, std::nullopt});
        while (!stack.empty()) {
            const Visited top = stack.back();
            stack.pop_back();
            const std::size_t index = visited.size();
            visited.push_back(top);
            for (auto it = top.node->children.rbegin(); it != top.node->children.rend(); ++it)
                stack.push_back({&*it, index});
        }
    }
    // The nodes whose subtree holds the leaf: the leaf and its ancestors.
    std::unordered_set<const SessionTreeNode*> leaf_path;
    if (leaf_id) {
        for (std::size_t i = 0; i < visited.size(); ++i) {
            if (visited[i].node->entry.id() != *leaf_id) continue;
            // Climbs by index from the leaf to its root. With A at 0, its child B at 1 and the
            // leaf C at 2, it inserts C, B and A.
            for (std::optional<std::size_t> at = i; at; at = visited[*at].parent)
                leaf_path.insert(visited[*at].node);
            break;
        }
    }
    // Compares node addresses, not ids, so the nodes must stay where they are until the second
    // walk ends.
    auto holds_leaf = [&](const SessionTreeNode& node) { return leaf_path.contains(&node); };

    std::vector<SessionTreeNode*> ordered_roots;
    ordered_roots.reserve(roots.size());
    for (auto& root : roots) ordered_roots.push_back(&root);
    // Brings the root that holds the leaf to the front and keeps the other roots in their order.
    if (ordered_roots.size() >= 2)
        std::stable_partition(ordered_roots.begin(), ordered_roots.end(),
                              [&](const SessionTreeNode* root) { return holds_leaf(*root); });

    view.nodes.reserve(visited.size());
    std::vector<SessionTreeNode*> stack(ordered_roots.rbegin(), ordered_roots.rend());
    while (!stack.empty()) {
        SessionTreeNode* node = stack.back();
        stack.pop_back();
        // Has to come before the next step, which moves the entry out of the node.
        collect_tool_calls(node->entry, view.tool_calls);
        TreeViewNode& added = view.nodes.emplace_back(std::move(node->entry));
        added.label = std::move(node->label);
        added.label_time = std::move(node->label_timestamp);
        // Reads the entry from its new place, as the one in the tree node has been moved from.
        added.search_text = entry_search_text(added.entry);
        // The child on the way to the leaf first, then the others in timestamp order.
        auto& children = node->children;
        std::optional<std::size_t> leaf_child;
        for (std::size_t i = 0; i < children.size() && !leaf_child; ++i)
            if (holds_leaf(children[i])) leaf_child = i;
        // The stack reverses the order, so the leaf's child is pushed last. With children 0, 1, 2
        // and the leaf below 1, the pushes are 2, 0, 1 and the nodes come out as 1, 0, 2.
        for (std::size_t i = children.size(); i-- > 0;)
            if (i != leaf_child) stack.push_back(&children[i]);
        if (leaf_child) stack.push_back(&children[*leaf_child]);
    }

    // emplace keeps an existing key, so a repeated id maps to its first node.
    for (std::size_t i = 0; i < view.nodes.size(); ++i)
        view.node_of_id.emplace(view.nodes[i].entry.id(), i);
    for (std::size_t i = 0; i < view.nodes.size(); ++i) {
        const auto& parent_id = view.nodes[i].entry.base().parent_id;
        if (!parent_id) continue;
        auto found = view.node_of_id.find(*parent_id);
        // Only an earlier node can be a parent: the rebuild walks the nodes once, in order.
        if (found != view.node_of_id.end() && found->second < i)
            view.nodes[i].parent = found->second;
    }
    if (leaf_id) {
        // Ends the climb if the parent links lead back to an id already met.
        std::unordered_set<std::string> seen;
        std::optional<std::string> at = leaf_id;
        while (at && seen.insert(*at).second) {
            // Inserted before the lookup, so a leaf id without a node still enters the path,
            // alone.
            view.active_path.insert(*at);
            auto found = view.node_of_id.find(*at);
            if (found == view.node_of_id.end()) break;
            at = view.nodes[found->second].entry.base().parent_id;
        }
    }

    // The order matters: the rows must exist before the leaf's row can be selected, and the
    // remembered id is read from that selection.
    rebuild_tree_rows(view);
    view.selected = leaf_id ? select_entry_row(view, *leaf_id) : 0;
    view.remembered_id = tree_selected_id(view);
    return view;
}

// An absent setting equals none of these words and so falls through to the last return, as a
// misspelled one does.
TreeFilter tree_filter_from_setting(const std::optional<std::string>& mode) {
    if (mode == "no-tools") return TreeFilter::NoTools;
    if (mode == "user-only") return TreeFilter::UserOnly;
    if (mode == "labeled-only") return TreeFilter::LabeledOnly;
    if (mode == "all") return TreeFilter::All;
    return TreeFilter::Default;
}

}  // namespace moxel
