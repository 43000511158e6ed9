/*
 * Turns the tree of session entries into the flat list of rows on show, and moves the selection
 * through it. A rebuild passes the nodes through folds, filter and query, ties each row to its
 * nearest shown ancestor, lays out depths and gutters, and then finds the selected entry again by
 * its id. It needs parents to stand before their children in the node list. A change to the folds,
 * filter or query takes effect only through a rebuild, and the movement functions read the row
 * tables that it leaves behind.
 */
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"

#include <algorithm>

#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

// Marks a node without a row. It is the largest std::size_t, which no real row index reaches.
constexpr std::size_t not_a_row = static_cast<std::size_t>(-1);

// These entries record settings and bookkeeping, not conversation. The filter shows them only
// under All, or under LabeledOnly when they carry a label.
bool is_settings_kind(const SessionEntry& entry) {
    return entry.as<ModelChangeEntry>() || entry.as<ThinkingLevelChangeEntry>() ||
           entry.as<SessionInfoEntry>() || entry.as<LabelEntry>() || entry.as<LeafEntry>();
}

// An assistant message that only called tools (or said nothing) and ended normally.
bool is_hidden_assistant(const SessionTreeView& view, const TreeViewNode& node) {
    const AssistantMessage* assistant = node.entry.assistant_message();
    // The answer at the current leaf stays visible even when it is blank, so the present position
    // does not lose its row.
    if (!assistant || view.leaf_id == node.entry.id()) return false;
    const StopReason reason = assistant->stop_reason;
    // Any other stop reason, such as an abort, keeps the answer visible, because the row then
    // tells how it ended.
    if (reason != StopReason::Stop && reason != StopReason::Length && reason != StopReason::ToolUse)
        return false;
    // The joined texts are blank exactly when every text is.
    return std::all_of(assistant->content.begin(), assistant->content.end(),
                       [](const ContentBlock& block) {
                           // Blocks that are not text count as blank, so an answer with nothing
                           // but tool calls passes this test.
                           const TextContent* text = block.as_text();
                           return !text || trim_unicode_space(text->text.view()).empty();
                       });
}

bool passes_filter(const SessionTreeView& view, const TreeViewNode& node) {
    // Tested before the filter, so blank answers that ended normally stay hidden even under All or
    // when labelled.
    if (is_hidden_assistant(view, node)) return false;
    const bool labelled = node.label.has_value();
    if (is_settings_kind(node.entry.get())) {
        if (view.filter == TreeFilter::LabeledOnly) return labelled;
        return view.filter == TreeFilter::All;
    }
    // Null for entries such as compactions and branch summaries. NoTools lets those through, while
    // UserOnly drops them.
    const auto* message = node.entry.as<MessageEntry>();
    switch (view.filter) {
        case TreeFilter::NoTools:
            return !(message && message->message.as_tool_result());
        case TreeFilter::UserOnly:
            return message && message->message.as_user();
        case TreeFilter::LabeledOnly:
            return labelled;
        case TreeFilter::Default:
        case TreeFilter::All:
            return true;
    }
    return true;
}

// Lowers the query and splits it at Unicode spaces, so "Fix  Bug" gives "fix" and "bug". A query
// of spaces alone gives no words and therefore hides nothing.
std::vector<std::string> query_words(std::string_view query) {
    std::vector<std::string> words;
    const std::string lowered = to_lower_full(query);
    std::string word;
    std::size_t at = 0;
    // Runs one step past the end, where the end counts as a space of length 1. The last word is
    // then stored by the same branch as the others.
    while (at <= lowered.size()) {
        const std::size_t space =
            at < lowered.size() ? unicode_space_length_at(std::string_view(lowered).substr(at)) : 1;
        if (space) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            at += space;
            continue;
        }
        word += lowered[at++];
    }
    return words;
}

// Each word must occur somewhere, in any order and also inside longer words. The label is put
// before the text with a space between; as the words hold no spaces, none can match across that
// border.
bool matches_words(const TreeViewNode& node, const std::string& search_text,
                   const std::vector<std::string>& words) {
    if (words.empty()) return true;
    const std::string labelled =
        node.label ? to_lower_full(*node.label) + " " + search_text : std::string();
    const std::string& text = node.label ? labelled : search_text;
    return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
        return text.find(word) != std::string::npos;
    });
}

// Depth, gutters and connectors of every row, by a walk over the visible tree.
void lay_out_rows(SessionTreeView& view) {
    struct Frame {
        std::size_t node;
        std::size_t depth;
        std::size_t gutters;
        bool indent;
        bool connector;
        bool is_last;
        bool forest_root;
    };
    view.gutter_links.clear();
    std::vector<Frame> stack;
    const bool multi = view.multi_root;
    // The stack gives back the last frame first, so siblings are pushed in reverse to be visited
    // in order. An explicit stack also keeps a long chain of entries from using up the call stack.
    for (std::size_t i = view.top_rows.size(); i-- > 0;)
        stack.push_back({view.top_rows[i], multi ? 1u : 0u, no_gutter, multi, multi,
                         i + 1 == view.top_rows.size(), multi});
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        TreeViewNode& node = view.nodes[frame.node];
        node.depth = frame.depth;
        node.connector = frame.connector;
        node.is_last = frame.is_last;
        node.forest_root = frame.forest_root;
        node.gutters = frame.gutters;
        const auto& children = view.visible_children[frame.node];
        if (children.empty()) continue;
        const std::size_t d = frame.depth;
        const bool branches = children.size() > 1;
        // Children move in at a branch, and the first only child below a branch moves in once
        // more; the rest of that chain stays level. From a root at depth 0 with two children, the
        // child is at 1, its only child at 2, and the next one also at 2.
        const std::size_t child_depth = branches || (d > 0 && frame.indent) ? d + 1 : d;
        std::size_t child_gutters = frame.gutters;
        // A row with a connector leaves a gutter for its descendants in the column where the
        // connector was drawn, with a flag telling whether more siblings follow. The new link is
        // added to the inherited chain, so rows share their ancestors' gutters instead of copying
        // them.
        if (frame.connector && !frame.forest_root) {
            const std::size_t shown = multi && d > 0 ? d - 1 : d;
            child_gutters =
                view.gutter_links.add({shown == 0 ? 0 : shown - 1, !frame.is_last}, frame.gutters);
        }
        for (std::size_t i = children.size(); i-- > 0;)
            stack.push_back({children[i], child_depth, child_gutters, branches, branches,
                             i + 1 == children.size(), false});
    }
}

bool is_row(const SessionTreeView& view, std::size_t node) {
    return view.row_of_node[node] != not_a_row;
}

}  // namespace

void rebuild_tree_rows(SessionTreeView& view) {
    // The selection is saved by id, since row numbers change in the rebuild. With no rows there is
    // nothing to save and the older id stays, so clearing a search that matched nothing returns to
    // the former entry.
    if (auto id = tree_selected_id(view)) view.remembered_id = std::move(*id);
    const std::vector<std::string> words = query_words(view.query);
    // The search texts are prepared only once there are words to look for.
    if (!words.empty()) make_tree_search_texts(view);
    const std::size_t count = view.nodes.size();

    std::vector<bool> hidden_by_fold(count, false);
    view.visible.clear();
    view.row_of_node.assign(count, not_a_row);
    for (std::size_t i = 0; i < count; ++i) {
        const TreeViewNode& node = view.nodes[i];
        if (!view.folded.empty() && node.parent) {
            const std::size_t parent = *node.parent;
            // The folded node itself may still be a row; only nodes below it are hidden. The flag
            // passes from parent to child, which works in one pass because the parent was settled
            // first.
            if (hidden_by_fold[parent] || view.folded.contains(view.nodes[parent].entry.id())) {
                hidden_by_fold[i] = true;
                continue;
            }
        }
        // A node that fails the filter or the search does not take its children with it. They are
        // judged on their own and later join the nearest ancestor that is a row.
        if (!passes_filter(view, node)) continue;
        if (!words.empty() && !matches_words(node, view.search_texts[i], words)) continue;
        view.row_of_node[i] = view.visible.size();
        view.visible.push_back(i);
    }

    // The nearest ancestor that is a row, for rows and hidden nodes alike: each node's is its
    // parent's when the parent is no row, so one pass in order finds them all.
    std::vector<std::optional<std::size_t>> nearest_row(count);
    view.visible_parent.assign(count, std::nullopt);
    view.top_rows.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& parent = view.nodes[i].parent;
        if (parent) nearest_row[i] = is_row(view, *parent) ? parent : nearest_row[*parent];
        if (!is_row(view, i)) continue;
        view.visible_parent[i] = nearest_row[i];
        if (!nearest_row[i]) view.top_rows.push_back(i);
    }
    // The order matters: the child lists come from the finished parent table, and the layout reads
    // both those lists and multi_root.
    view.visible_children.assign(view.visible_parent);
    view.multi_root = view.top_rows.size() > 1;
    lay_out_rows(view);

    if (view.remembered_id) {
        view.selected = select_entry_row(view, *view.remembered_id);
    } else if (!view.visible.empty()) {
        view.selected = std::min(view.selected, view.visible.size() - 1);
    }
    // When the old entry has no row, the selection has moved to another one, and that entry is
    // remembered from here on.
    if (auto id = tree_selected_id(view)) view.remembered_id = std::move(*id);
}

// Tries the entry first, then its ancestors from the nearest up, so a hidden entry gives way to
// the closest row above it. An unknown id, or one without a shown ancestor, gives the last row, or
// 0 when there are no rows.
std::size_t select_entry_row(const SessionTreeView& view, const std::string& entry_id) {
    const std::size_t last = view.visible.empty() ? 0 : view.visible.size() - 1;
    const auto found = view.node_of_id.find(entry_id);
    if (!found) return last;
    for (std::optional<std::size_t> at = found; at; at = view.nodes[*at].parent)
        if (view.row_of_node.size() > *at && is_row(view, *at)) return view.row_of_node[*at];
    return last;
}

// Empty when no row is selected, as with an empty list, so callers need no range check of their
// own.
std::optional<std::string> tree_selected_id(const SessionTreeView& view) {
    if (view.selected >= view.visible.size()) return std::nullopt;
    return view.nodes[view.visible[view.selected]].entry.id();
}

// Folds belong to the rows of the old filter and are dropped, so the new filter starts with
// everything open.
void set_tree_filter(SessionTreeView& view, TreeFilter filter) {
    view.filter = filter;
    view.folded.clear();
    rebuild_tree_rows(view);
}

// Choosing the filter already in use goes back to the default one.
void toggle_tree_filter(SessionTreeView& view, TreeFilter filter) {
    set_tree_filter(view, view.filter == filter ? TreeFilter::Default : filter);
}

// Going back adds 4 instead of taking away 1, which keeps the remainder from turning negative: 0
// gives (0 + 4) % 5 = 4. The count must match the filters in the enum, numbered from 0 without
// gaps.
void cycle_tree_filter(SessionTreeView& view, bool forward) {
    constexpr int filter_count = 5;
    const int current = static_cast<int>(view.filter);
    const int next = (current + (forward ? 1 : filter_count - 1)) % filter_count;
    set_tree_filter(view, static_cast<TreeFilter>(next));
}

// A row can fold when it has visible children and either starts a tree or is one of several
// siblings. Rows in the middle of an unbranched chain cannot. The size check also covers a view
// whose rows have not been built.
bool tree_row_foldable(const SessionTreeView& view, std::size_t node) {
    if (node >= view.visible_children.size() || view.visible_children[node].empty()) return false;
    const auto& parent = view.visible_parent[node];
    return !parent || view.visible_children[*parent].size() > 1;
}

// Climbs the visible parents to the nearest one with several children. Without such a branch the
// climb ends at the top row of this tree.
void move_up_to_branch(SessionTreeView& view) {
    if (view.selected >= view.visible.size()) return;
    std::size_t at = view.visible[view.selected];
    while (const auto parent = view.visible_parent[at]) {
        at = *parent;
        if (view.visible_children[at].size() > 1 && view.row_of_node[at] < view.selected) {
            view.selected = view.row_of_node[at];
            return;
        }
    }
    view.selected = view.row_of_node[at];
}

// Follows only children down to the end of the chain. At a branch it steps to the first child and
// stops there, so from a row with several children it moves just one level.
void move_down_chain(SessionTreeView& view) {
    if (view.selected >= view.visible.size()) return;
    std::size_t at = view.visible[view.selected];
    while (!view.visible_children[at].empty()) {
        const bool single = view.visible_children[at].size() == 1;
        at = view.visible_children[at].front();
        if (!single) break;
    }
    view.selected = view.row_of_node[at];
}

}  // namespace moxel
