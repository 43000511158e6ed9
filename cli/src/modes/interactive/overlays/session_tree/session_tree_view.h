#pragma once
// The session's entry tree, to walk, filter, search, fold, label and move to another branch. The
// nodes are the whole tree in depth-first order; every rebuild picks the rows that pass the
// filter, the query and the folds, and lays them out with their gutters and connectors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/src/modes/interactive/overlays/gutter_links.h"
#include "platform/src/shared_json.h"
#include "session/src/session_entry.h"
#include "session/src/session_tree.h"

namespace moxel {

class SessionFile;

enum class TreeFilter : std::uint8_t { Default, NoTools, UserOnly, LabeledOnly, All };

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
    std::size_t gutters = no_gutter;  // the innermost, into the view's gutter links
    bool connector = false;  // one of several visible siblings: drawn with a branch connector
    bool is_last = false;    // the last of its visible siblings
    bool forest_root = false;

    // Fixed at construction: the node of the entry's parent (always an earlier node).
    std::optional<std::size_t> parent;

    explicit TreeViewNode(TreeEntry entry) : entry(entry) {}
};

// Entry ids of the session that a view lends, each with a number: a sorted list of the ids'
// hashes beside the place of an entry that holds the id, a fraction of what a map of id strings
// holds for a session of 50,000 entries.
class TreeIdIndex {
  public:
    TreeIdIndex() = default;
    // Every pair is the place of an entry in `entries` and the number its id is to have; of
    // places with the same id the first pair given wins.
    TreeIdIndex(const std::vector<SessionEntry>& entries,
                const std::vector<std::pair<std::size_t, std::size_t>>& places_and_numbers);

    std::optional<std::size_t> find(std::string_view id) const;
    // The id's number; std::out_of_range without one.
    std::size_t at(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id).has_value(); }
    // How many ids there are.
    std::size_t size() const { return ids_.size(); }

  private:
    struct Id {
        std::uint64_t hash = 0;
        std::size_t place = 0;
        std::size_t number = 0;
    };
    const std::vector<SessionEntry>* entries_ = nullptr;
    std::vector<Id> ids_;  // by hash
};

// The rows right below each node, all in one list cut into a run per node.
class TreeRowChildren {
  public:
    std::span<const std::size_t> operator[](std::size_t node) const {
        return std::span<const std::size_t>(rows_).subspan(start_[node],
                                                           start_[node + 1] - start_[node]);
    }
    std::size_t size() const { return start_.empty() ? 0 : start_.size() - 1; }

    // `parent_row[i]` is the row that node i is right below (none for nodes that are no row or
    // are top rows); the runs list the nodes in order.
    void assign(const std::vector<std::optional<std::size_t>>& parent_row);

  private:
    std::vector<std::size_t> start_;  // per node, into rows_, and the end
    std::vector<std::size_t> rows_;
};

struct TreeLabelEdit {
    std::string entry_id;
    std::string text;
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
    std::unordered_set<std::string> folded;  // entry ids whose descendants are hidden
    TreeIdIndex active_path;                 // from the leaf up to its root
    // Per node: the nearest ancestor that is a row, and the rows right below it. The rows
    // without a visible parent are `top_rows`.
    std::vector<std::optional<std::size_t>> visible_parent;
    TreeRowChildren visible_children;
    std::vector<std::size_t> top_rows;
    std::vector<std::size_t> row_of_node;  // npos for nodes that are not rows
    GutterLinks gutter_links;
    std::size_t selected = 0;  // index into `visible`
    bool show_label_time = false;
    bool multi_root = false;
    TreeFilter filter = TreeFilter::Default;
    TreeIdIndex node_of_id;  // the first node of each id
    // Per node, the lower-cased text the query searches apart from the label: made by the first
    // search.
    std::vector<std::string> search_texts;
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
