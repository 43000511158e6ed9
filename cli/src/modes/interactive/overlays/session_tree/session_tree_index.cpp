// The compact lookups of the tree view: entry ids by hash, and the rows below each node.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"

namespace moxel {
namespace {

std::uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

// The index keeps a pointer to the entries and copies no id, so the vector must outlive it and the
// places must go on naming the same entries.
TreeIdIndex::TreeIdIndex(const std::vector<SessionEntry>& entries,
                         const std::vector<std::pair<std::size_t, std::size_t>>& places_and_numbers)
    : entries_(&entries) {
    ids_.reserve(places_and_numbers.size());
    for (const auto& [place, number] : places_and_numbers)
        ids_.push_back({id_hash(entries[place].id()), place, number});
    // Stable: of one id, the pair given first stays first, and the others go.
    std::stable_sort(ids_.begin(), ids_.end(),
                     [](const Id& a, const Id& b) { return a.hash < b.hash; });
    std::size_t kept = 0;
    // Keeps the sorted records by compacting them in place. Two different ids that share a hash
    // both stay; an id is dropped only when its text equals one already kept.
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        const std::string& id = entries[ids_[i].place].id();
        bool repeated = false;
        // Equal hashes stand together after the sort, so the backward scan can stop at the first
        // kept record with another hash.
        for (std::size_t j = kept; j-- > 0 && ids_[j].hash == ids_[i].hash;)
            if (entries[ids_[j].place].id() == id) repeated = true;
        if (!repeated) ids_[kept++] = ids_[i];
    }
    ids_.resize(kept);
    ids_.shrink_to_fit();
}

// A binary search reaches the first record with the wanted hash, and the loop then compares the
// texts, because equal hashes do not prove equal ids.
std::optional<std::size_t> TreeIdIndex::find(std::string_view id) const {
    if (!entries_) return std::nullopt;
    const std::uint64_t hash = id_hash(id);
    auto at =
        std::lower_bound(ids_.begin(), ids_.end(), hash,
                         [](const Id& held, std::uint64_t wanted) { return held.hash < wanted; });
    for (; at != ids_.end() && at->hash == hash; ++at)
        if (at->place < entries_->size() && (*entries_)[at->place].id() == id) return at->number;
    return std::nullopt;
}

std::size_t TreeIdIndex::at(std::string_view id) const {
    if (auto found = find(id)) return *found;
    throw std::out_of_range("no entry with this id in the tree");
}

// Builds one flat child list by counting. With parents {none, 0, 0, 1}, the counts become the
// starts {0, 2, 3, 3, 3} and rows_ becomes {1, 2, 3}: row 0 owns positions 0 and 1, row 1 owns
// position 2.
void TreeRowChildren::assign(const std::vector<std::optional<std::size_t>>& parent_row) {
    const std::size_t count = parent_row.size();
    start_.assign(count + 1, 0);
    for (const auto& parent : parent_row)
        if (parent) ++start_[*parent + 1];
    for (std::size_t i = 0; i < count; ++i) start_[i + 1] += start_[i];
    rows_.resize(start_[count]);
    // A separate write position for each parent leaves start_ intact. Rows are placed in ascending
    // order, so siblings keep their order.
    std::vector<std::size_t> filled(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < count; ++i)
        if (const auto& parent = parent_row[i]) rows_[filled[*parent]++] = i;
}

}  // namespace moxel
