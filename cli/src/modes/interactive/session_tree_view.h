#pragma once
// The session's entry tree, to walk, filter, search, fold, label and move to another branch. The
// nodes are the whole tree in depth-first order; every rebuild picks the rows that pass the
// filter, the query and the folds, and lays them out with their gutters and connectors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// An entry of the session the view was built from, by its place in the session's entry list. The
// view lends the session's entries: it must not outlive the session nor see it replaced (appends
// may move the entries, the places stay).
class TreeEntry {
  public:
    TreeEntry(const std::vector<SessionEntry>& entries, std::size_t index)
        : entries_(&entries), index_(index) {}

    const SessionEntry& get() const { return (*entries_)[index_]; }
    std::size_t index() const { return index_; }
    const EntryBase& base() const { return get().base(); }
    const std::string& id() const { return get().id(); }
    std::string_view type_name() const { return get().type_name(); }
    const AssistantMessage* assistant_message() const { return get().assistant_message(); }
    template <class T>
    const T* as() const {
        return get().template as<T>();
    }

  private:
    const std::vector<SessionEntry>* entries_;
    std::size_t index_;
};

struct TreeViewNode {
    TreeEntry entry;
    std::optional<std::string> label;
    std::optional<std::string> label_time;
    // Layout of a row, written by every rebuild.
    std::size_t depth = 0;
    // The rows of a chain share one list: it grows only where a branch starts.
    std::shared_ptr<const std::vector<TreeGutter>> gutters;
    bool connector = false;  // one of several visible siblings: drawn with a branch connector
    bool is_last = false;    // the last of its visible siblings
    bool forest_root = false;

    // Fixed at construction: the node of the entry's parent (always an earlier node). The
    // lower-cased text the query searches apart from the label is made by the first search.
    std::optional<std::size_t> parent;
    std::string search_text;

    explicit TreeViewNode(TreeEntry entry) : entry(entry) {}
};

struct TreeLabelEdit {
    std::string entry_id;
    std::string text;
};

struct TreeToolCall {
    std::string name;
    SharedJson arguments;
};

// The session's entries as a tree over their places in the session's entry list, as the overlay
// needs it whatever the leaf: kept between openings while the session does not change.
struct SessionEntryTree {
    struct Node {
        std::size_t entry = 0;
        std::size_t first_child = 0;  // into `children`
        std::size_t child_count = 0;
    };
    const std::vector<SessionEntry>* entries = nullptr;
    std::vector<Node> nodes;
    std::vector<std::size_t> roots;     // nodes, in file order
    std::vector<std::size_t> children;  // nodes, each node's children by entry timestamp
    // Per entry: the place of the first entry with its parent's id (none without a known parent),
    // and the first entry with its own id.
    std::vector<std::optional<std::size_t>> parent_of;
    std::vector<std::size_t> first_with_id;
    std::unordered_map<std::size_t, EntryLabel> labels;  // by entry place
    // What the session was when the tree was built.
    std::string session_id;
    std::size_t entry_count = 0;
    std::optional<std::string> last_entry_id;

    bool empty() const { return roots.empty(); }
};

// Whether `tree` was built from the session as it is now.
bool session_tree_is_current(const SessionEntryTree& tree, const SessionFile& session);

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
    bool search_texts_made = false;
};

// The session's tree, labels applied. It lends the session's entries.
std::shared_ptr<const SessionEntryTree> build_session_tree(const SessionFile& session);

// The view of the tree as the tree overlay opens: the branch holding the leaf first at every
// fork, the rows built and the leaf's row selected.
SessionTreeView build_tree_view(const std::shared_ptr<const SessionEntryTree>& tree,
                                TreeFilter filter, std::optional<std::string> leaf_id);

// The search texts of every node, made once, when the first query is searched.
void make_tree_search_texts(SessionTreeView& view);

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
