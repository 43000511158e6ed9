// The tree overlay's view built from a session file: the tree of entries, then its nodes in the
// order the overlay lists them.
#include <algorithm>
#include <span>

#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"
#include "platform/src/unicode_case.h"
#include "session/src/session_file.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

constexpr std::size_t searched_content_characters = 200;

std::string content_text(const std::vector<ContentBlock>& content) {
    return first_characters(join_text_blocks(content), searched_content_characters);
}

// What the query searches in an entry besides its label.
std::string entry_search_text(const SessionEntry& entry) {
    // Each kind starts with a word of its own, which lets a query find entries by kind. A tool
    // result is searched by its tool name alone, not by its output, and an entry of a kind not
    // listed keeps an empty text.
    std::string text;
    if (auto* message = entry.as<MessageEntry>()) {
        if (auto* user = message->message.as_user()) {
            text = "user " + content_text(user->content);
        } else if (auto* assistant = message->message.as_assistant()) {
            text = "assistant " + content_text(assistant->content);
        } else if (auto* result = message->message.as_tool_result()) {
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
    return to_lower_full(text);
}

}  // namespace

// Steps through the text a whole character at a time, so that the cut doesn't split one of several
// bytes. `cut` tells whether anything was left over: a text of exactly `count` characters comes
// back whole, with `cut` false.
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

// Compares a few marks instead of all entries: the address of the entry list, its length, the
// session id and the last entry's id. The address matters because the tree holds places in that
// list and a pointer to it, not copies of the entries.
bool session_tree_is_current(const SessionEntryTree& tree, const SessionFile& session) {
    const auto& entries = session.entries();
    const std::optional<std::string> last_id =
        entries.empty() ? std::nullopt : std::optional(entries.back().id());
    return tree.entries == &entries && tree.entry_count == entries.size() &&
           tree.session_id == session.id() && tree.last_entry_id == last_id;
}

// Works in three steps: it resolves ids to places and collects the labels, gathers each entry's
// children, then walks down from every root to make the nodes. Entries and nodes are numbered
// apart, because an entry can have a node under more than one root. The result points to the
// session's entry list, which must outlive its use.
std::shared_ptr<const SessionEntryTree> build_session_tree(const SessionFile& session) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    const auto& entries = session.entries();
    const std::size_t count = entries.size();
    auto tree = std::make_shared<SessionEntryTree>();
    tree->entries = &entries;
    tree->session_id = session.id();
    tree->entry_count = count;
    if (!entries.empty()) tree->last_entry_id = entries.back().id();
    // The subtraction gives a place only because the pointer from find_entry lies inside
    // `entries`.
    auto place_of = [&](std::string_view id) -> std::optional<std::size_t> {
        const SessionEntry* found = session.find_entry(id);
        if (!found) return std::nullopt;
        return static_cast<std::size_t>(found - entries.data());
    };

    // An id names the first entry that has it: a later entry with the same id stands for that one.
    tree->first_with_id.resize(count);
    tree->parent_of.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SessionEntry& entry = entries[i];
        tree->first_with_id[i] = place_of(entry.id()).value_or(i);
        // A parent id that no entry has leaves parent_of unset, and the entry becomes a root
        // below.
        if (const auto& parent = entry.base().parent_id) tree->parent_of[i] = place_of(*parent);
        // Labels are applied in file order, so the last one for a target wins, and one without
        // text takes the label away.
        if (auto* label = entry.as<LabelEntry>()) {
            const auto target = place_of(label->target_id);
            if (!target) continue;
            if (label->label && !label->label->empty()) {
                tree->labels[*target] = {*label->label, label->base.timestamp};
            } else {
                tree->labels.erase(*target);
            }
        }
    }

    // The children of every entry in file order, as one list cut into runs per parent.
    std::vector<std::size_t> child_start(count + 1, 0);
    std::vector<std::size_t> root_entries;
    // An entry that names itself as its parent counts as a root; otherwise it would be listed only
    // under itself and no walk would reach it.
    auto has_parent = [&](std::size_t i) {
        const auto& parent = tree->parent_of[i];
        return parent && entries[i].base().parent_id != entries[i].id();
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (has_parent(i)) {
            ++child_start[*tree->parent_of[i] + 1];
        } else {
            root_entries.push_back(tree->first_with_id[i]);
        }
    }
    // Turns the counts into starting places. With entry 0 as the root and entries 1 and 2 as its
    // children, the counts 0 2 0 0 become 0 2 2 2: the run of entry 0 is places 0 and 1, and the
    // runs of 1 and 2 are empty.
    for (std::size_t i = 0; i < count; ++i) child_start[i + 1] += child_start[i];
    std::vector<std::size_t> child_entries(child_start[count]);
    {
        std::vector<std::size_t> filled(child_start.begin(), child_start.end() - 1);
        for (std::size_t i = 0; i < count; ++i)
            if (has_parent(i))
                child_entries[filled[*tree->parent_of[i]]++] = tree->first_with_id[i];
    }

    // Every root's subtree, depth first without recursion. An entry met a second time under the
    // same root (a cycle in an edited file) is left out there. Each node's children are sorted by
    // timestamp once all of them are built.
    struct Frame {
        std::size_t node;
        std::size_t next;  // into child_entries
        std::size_t end;
        std::size_t built;  // where this node's built children start in `built_children`
    };
    // Holds the number of the last root that met the entry, so nothing has to be cleared between
    // roots and the same entry may appear again under another one.
    std::vector<std::size_t> seen_under(count, none);
    std::vector<std::size_t> built_children;
    std::vector<Frame> stack;
    auto start_node = [&](std::size_t entry) {
        const std::size_t node = tree->nodes.size();
        tree->nodes.push_back({entry, 0, 0});
        stack.push_back({node, child_start[entry], child_start[entry + 1], built_children.size()});
        return node;
    };
    auto by_timestamp = [&](std::size_t a, std::size_t b) {
        return entries[tree->nodes[a].entry].base().timestamp <
               entries[tree->nodes[b].entry].base().timestamp;
    };
    for (std::size_t r = 0; r < root_entries.size(); ++r) {
        seen_under[root_entries[r]] = r;
        tree->roots.push_back(start_node(root_entries[r]));
        while (!stack.empty()) {
            // start_node can grow `stack` and leave this reference dangling, which is why the loop
            // starts over right after calling it.
            Frame& top = stack.back();
            if (top.next < top.end) {
                const std::size_t child = child_entries[top.next++];
                if (seen_under[child] == r) continue;
                seen_under[child] = r;
                start_node(child);
                continue;
            }
            // Deeper nodes have already taken their own children off the list, so the tail from
            // `built` on is exactly this node's finished children. The sort is stable, so equal
            // timestamps keep file order.
            const auto first = built_children.begin() + static_cast<std::ptrdiff_t>(top.built);
            std::stable_sort(first, built_children.end(), by_timestamp);
            SessionEntryTree::Node& node = tree->nodes[top.node];
            node.first_child = tree->children.size();
            node.child_count = built_children.size() - top.built;
            tree->children.insert(tree->children.end(), first, built_children.end());
            built_children.resize(top.built);
            const std::size_t done = top.node;
            stack.pop_back();
            // A finished node is handed to its parent only now, after its own children were taken
            // off; done earlier, it would be cut away with them. A root has no parent here, so the
            // list is empty again for the next root.
            if (!stack.empty()) built_children.push_back(done);
        }
    }
    return tree;
}

// Goes over the tree twice: first to find the path to the leaf, then to list the nodes with that
// path in front. Without a leaf id, or with one that no entry has, nothing is marked and the
// tree's own order stays.
SessionTreeView build_tree_view(const std::shared_ptr<const SessionEntryTree>& shared_tree,
                                TreeFilter filter, std::optional<std::string> leaf_id) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    const SessionEntryTree& tree = *shared_tree;
    const std::vector<SessionEntry>& entries = *tree.entries;
    SessionTreeView view;
    view.multi_root = tree.roots.size() >= 2;
    view.leaf_id = leaf_id;
    view.filter = filter;
    auto children_of = [&](std::size_t node) {
        const auto& at = tree.nodes[node];
        const auto first = tree.children.begin() + static_cast<std::ptrdiff_t>(at.first_child);
        return std::span<const std::size_t>(first, at.child_count);
    };

    // The nodes whose subtree holds the leaf: the first node of the leaf's entry in the order
    // the tree is walked, and its ancestors in the tree.
    std::vector<bool> holds_leaf(tree.nodes.size(), false);
    std::optional<std::size_t> leaf_entry;
    if (leaf_id) {
        for (std::size_t i = 0; i < entries.size() && !leaf_entry; ++i)
            if (tree.first_with_id[i] == i && entries[i].id() == *leaf_id) leaf_entry = i;
    }
    if (leaf_entry) {
        std::vector<std::size_t> tree_parent(tree.nodes.size(), none);
        // Pushed in reverse, so that the first root is popped first; the children below are
        // handled the same way.
        std::vector<std::size_t> stack(tree.roots.rbegin(), tree.roots.rend());
        while (!stack.empty()) {
            const std::size_t node = stack.back();
            stack.pop_back();
            if (tree.nodes[node].entry == *leaf_entry) {
                for (std::size_t at = node; at != none; at = tree_parent[at]) holds_leaf[at] = true;
                break;
            }
            const auto children = children_of(node);
            for (std::size_t i = children.size(); i-- > 0;) {
                tree_parent[children[i]] = node;
                stack.push_back(children[i]);
            }
        }
    }

    std::vector<std::size_t> ordered_roots(tree.roots.begin(), tree.roots.end());
    // The marks lie on a single path, so at most one root moves to the front; the others keep
    // their order.
    if (ordered_roots.size() >= 2)
        std::stable_partition(ordered_roots.begin(), ordered_roots.end(),
                              [&](std::size_t root) { return holds_leaf[root]; });

    // The view's nodes depth first, the child on the way to the leaf first, then the others in
    // timestamp order. A node's parent is the first node of its parent's entry, when that came
    // before it.
    std::vector<std::size_t> first_node_of_entry(entries.size(), none);
    view.nodes.reserve(tree.nodes.size());
    std::vector<std::pair<std::size_t, std::size_t>> node_places;  // entry place, node
    node_places.reserve(tree.nodes.size());
    std::vector<std::size_t> stack(ordered_roots.rbegin(), ordered_roots.rend());
    while (!stack.empty()) {
        const std::size_t node = stack.back();
        stack.pop_back();
        const std::size_t entry = tree.nodes[node].entry;
        const std::size_t index = view.nodes.size();
        TreeViewNode& added = view.nodes.emplace_back(TreeEntry(entries, entry));
        if (auto label = tree.labels.find(entry); label != tree.labels.end()) {
            added.label = label->second.label;
            added.label_time = label->second.timestamp;
        }
        if (first_node_of_entry[entry] == none) first_node_of_entry[entry] = index;
        // The entry's own place is recorded just above, so an entry that is its own parent finds
        // its own index here, and the test for a smaller index leaves it without a parent.
        if (const auto parent = tree.parent_of[entry]) {
            const std::size_t parent_node = first_node_of_entry[*parent];
            if (parent_node != none && parent_node < index) added.parent = parent_node;
        }
        node_places.emplace_back(entry, index);
        const auto children = children_of(node);
        std::optional<std::size_t> leaf_child;
        for (std::size_t i = 0; i < children.size() && !leaf_child; ++i)
            if (holds_leaf[children[i]]) leaf_child = i;
        // The stack gives back the last push first. With children a, b and c and the leaf under b,
        // the pushes are c, a, b and the nodes come out as b, a, c.
        for (std::size_t i = children.size(); i-- > 0;)
            if (i != leaf_child) stack.push_back(children[i]);
        if (leaf_child) stack.push_back(children[*leaf_child]);
    }

    view.node_of_id = TreeIdIndex(entries, node_places);
    node_places.clear();
    node_places.shrink_to_fit();

    // The ids from the leaf up, each once: a cycle in an edited file ends the walk.
    if (leaf_id) {
        std::vector<bool> on_path(view.nodes.size(), false);
        std::vector<std::pair<std::size_t, std::size_t>> path_places;  // entry place, unused
        // Follows the parent ids through the index rather than the nodes' `parent`. The walk ends
        // at an entry without a parent, at an id the index doesn't find, or at a node already on
        // the path.
        for (auto at = view.node_of_id.find(*leaf_id); at && !on_path[*at];) {
            on_path[*at] = true;
            const TreeViewNode& node = view.nodes[*at];
            path_places.emplace_back(node.entry.index(), 0);
            const auto& parent = node.entry.base().parent_id;
            at = parent ? view.node_of_id.find(*parent) : std::nullopt;
        }
        view.active_path = TreeIdIndex(entries, path_places);
    }

    rebuild_tree_rows(view);
    view.selected = leaf_id ? select_entry_row(view, *leaf_id) : 0;
    view.remembered_id = tree_selected_id(view);
    return view;
}

void make_tree_search_texts(SessionTreeView& view) {
    // One text for each node means that the work is already done, so repeated calls cost next to
    // nothing. The texts keep the order of the nodes, so one index serves both lists.
    if (view.search_texts.size() == view.nodes.size()) return;
    view.search_texts.clear();
    view.search_texts.reserve(view.nodes.size());
    for (const auto& node : view.nodes)
        view.search_texts.push_back(entry_search_text(node.entry.get()));
}

// An unset mode equals none of the strings and so ends at Default, as does a name that isn't
// listed here.
TreeFilter tree_filter_from_setting(const std::optional<std::string>& mode) {
    if (mode == "no-tools") return TreeFilter::NoTools;
    if (mode == "user-only") return TreeFilter::UserOnly;
    if (mode == "labeled-only") return TreeFilter::LabeledOnly;
    if (mode == "all") return TreeFilter::All;
    return TreeFilter::Default;
}

}  // namespace moxel
