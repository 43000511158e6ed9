#pragma once
// The session's entry tree, to walk, filter, search, fold, label and move to another branch. The
// nodes are the whole tree in depth-first order; every rebuild picks the rows that pass the
// filter, the query and the folds, and lays them out with their gutters and connectors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/src/shared_json.h"
#include "session/src/session_entry.h"
#include "session/src/session_tree.h"

namespace moxel {

class SessionFile;

enum class TreeFilter : std::uint8_t { Default, NoTools, UserOnly, LabeledOnly, All };

struct TreeGutter {
    std::size_t column = 0;
    bool continues = false;
};

struct TreeViewNode {
    SessionEntry entry;
    std::optional<std::string> label;
    std::optional<std::string> label_time;
    // Layout of a row, written by every rebuild.
    std::size_t depth = 0;
    // The rows of a chain share one list: it grows only where a branch starts.
    std::shared_ptr<const std::vector<TreeGutter>> gutters;
    bool connector = false;  // one of several visible siblings: drawn with a branch connector
    bool is_last = false;    // the last of its visible siblings
    bool forest_root = false;

    // Fixed at construction: the node of the entry's parent (always an earlier node), and the
    // lower-cased text the query searches apart from the label.
    std::optional<std::size_t> parent;
    std::string search_text;

    explicit TreeViewNode(SessionEntry entry) : entry(std::move(entry)) {}
};

struct TreeLabelEdit {
    std::string entry_id;
    std::string text;
};

struct TreeToolCall {
    std::string name;
    SharedJson arguments;
};

struct SessionTreeView {
    std::vector<TreeViewNode> nodes;
    std::vector<std::size_t> visible;  // node indices of the rows, top to bottom
    std::string query;
    std::optional<std::string> leaf_id;
    std::optional<std::string> remembered_id;  // the last valid selection, across rebuilds
    std::optional<TreeLabelEdit> label_edit;
    std::unordered_set<std::string> folded;       // entry ids whose descendants are hidden
    std::unordered_set<std::string> active_path;  // from the leaf up to its root
    // Per node: the nearest ancestor that is a row, and the rows right below it. The rows
    // without a visible parent are `top_rows`.
    std::vector<std::optional<std::size_t>> visible_parent;
    std::vector<std::vector<std::size_t>> visible_children;
    std::vector<std::size_t> top_rows;
    std::vector<std::size_t> row_of_node;  // npos for nodes that are not rows
    std::size_t selected = 0;              // index into `visible`
    bool show_label_time = false;
    bool multi_root = false;
    TreeFilter filter = TreeFilter::Default;
    std::unordered_map<std::string, TreeToolCall> tool_calls;
    std::unordered_map<std::string, std::size_t> node_of_id;
};

// The root nodes of the session's tree, labels applied.
std::vector<SessionTreeNode> build_session_tree(const SessionFile& session);

// The view of the tree as the tree overlay opens: the branch holding the leaf first at every
// fork, the rows built and the leaf's row selected.
SessionTreeView build_tree_view(std::vector<SessionTreeNode> roots, TreeFilter filter,
                                std::optional<std::string> leaf_id);

// The filter that the settings' treeFilterMode names (exact words); Default otherwise.
TreeFilter tree_filter_from_setting(const std::optional<std::string>& mode);

void rebuild_tree_rows(SessionTreeView& view);
std::size_t select_entry_row(const SessionTreeView& view, const std::string& entry_id);
std::optional<std::string> tree_selected_id(const SessionTreeView& view);
void set_tree_filter(SessionTreeView& view, TreeFilter filter);
void toggle_tree_filter(SessionTreeView& view, TreeFilter filter);
void cycle_tree_filter(SessionTreeView& view, bool forward);

// The first `count` characters of `text`; `cut` tells whether any were left out.
std::string first_characters(std::string_view text, std::size_t count, bool& cut);
std::string first_characters(std::string_view text, std::size_t count);

// A row with visible children that starts a branch (or is top-level): folding it hides them.
bool tree_row_foldable(const SessionTreeView& view, std::size_t node);
// The moves of the fold keys when there is nothing to fold or unfold.
void move_up_to_branch(SessionTreeView& view);
void move_down_chain(SessionTreeView& view);

}  // namespace moxel
