#pragma once
// The position of the first entry with each id, for a session's list of entries: an open-addressing
// table of positions and hash bits that compares the ids in the entries themselves, so that a long
// session does not hold its ids a second time as the keys of a map.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "session/src/session_entry.h"

namespace moxel {

class EntryIdIndex {
  public:
    // Room for `count` entries without growing; only before the first is added.
    void reserve(std::size_t count);

    std::optional<std::size_t> find(const std::vector<SessionEntry>& entries,
                                    std::string_view id) const;
    bool contains(const std::vector<SessionEntry>& entries, std::string_view id) const {
        return find(entries, id).has_value();
    }
    // Records the last of `entries`, unless an earlier one has its id.
    void add_last(const std::vector<SessionEntry>& entries);
    // Forgets the last of `entries` (before it is taken away), if it is the one recorded. Entries
    // are taken away only from the end, the last added first.
    void remove_last(const std::vector<SessionEntry>& entries);

  private:
    struct Slot {
        std::uint32_t position_plus_one = 0;  // 0: empty
        std::uint32_t hash_bits = 0;
    };
    std::size_t home(std::uint64_t hash) const { return hash & (slots_.size() - 1); }
    void rehash(const std::vector<SessionEntry>& entries, std::size_t slot_count);
    void place(Slot slot, std::uint64_t hash);

    std::vector<Slot> slots_;  // a power of two of them, at most half in use
    std::size_t used_ = 0;
};

}  // namespace moxel
