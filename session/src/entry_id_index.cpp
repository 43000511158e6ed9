/*
 * Keeps the table by linear probing: a search starts at the slot given by the low bits of the hash
 * and steps on, wrapping round, until it meets the id or an empty slot. Slots hold positions only,
 * so every call must be given the same list, with the last entry still in it when it is added or
 * removed.
 */
#include "session/src/entry_id_index.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace moxel {
namespace {

std::uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
std::uint32_t high_bits(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
// For 8 entries 16 slots, for 9 already 32.
std::size_t slots_for(std::size_t count) {
    return std::bit_ceil(std::max<std::size_t>(16, 2 * count));
}

}  // namespace

void EntryIdIndex::reserve(std::size_t count) {
    // Assigning clears the table, so it must not happen once anything is recorded.
    if (used_ == 0 && slots_for(count) > slots_.size()) slots_.assign(slots_for(count), Slot{});
}

std::optional<std::size_t> EntryIdIndex::find(const std::vector<SessionEntry>& entries,
                                              std::string_view id) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t hash = id_hash(id);
    const std::uint32_t bits = high_bits(hash);
    for (std::size_t at = home(hash);; at = (at + 1) & (slots_.size() - 1)) {
        const Slot& slot = slots_[at];
        if (!slot.position_plus_one) return std::nullopt;
        const std::size_t position = slot.position_plus_one - 1;
        // The hash bits rule out most other ids without reading the entry's text; equal bits still
        // need the full comparison.
        if (slot.hash_bits == bits && entries[position].id() == id) return position;
    }
}

void EntryIdIndex::place(Slot slot, std::uint64_t hash) {
    std::size_t at = home(hash);
    while (slots_[at].position_plus_one) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
}

void EntryIdIndex::rehash(const std::vector<SessionEntry>& entries, std::size_t slot_count) {
    // Placed again in the order of the entries: every probe then passes only the slots of entries
    // before its own, which is what lets the last entry's slot simply be emptied.
    std::vector<Slot> held;
    held.reserve(used_);
    for (const Slot& slot : slots_)
        if (slot.position_plus_one) held.push_back(slot);
    std::sort(held.begin(), held.end(), [](const Slot& a, const Slot& b) {
        return a.position_plus_one < b.position_plus_one;
    });
    slots_.assign(slot_count, Slot{});
    for (const Slot& slot : held) place(slot, id_hash(entries[slot.position_plus_one - 1].id()));
}

void EntryIdIndex::add_last(const std::vector<SessionEntry>& entries) {
    const std::string& id = entries.back().id();
    if (contains(entries, id)) return;
    // Keeping half the slots empty is also what ends the probing loops. The ninth id in 16 slots
    // gives 18 > 16 and moves to 32.
    if (2 * (used_ + 1) > slots_.size()) rehash(entries, slots_for(used_ + 1));
    const std::uint64_t hash = id_hash(id);
    place({static_cast<std::uint32_t>(entries.size()), high_bits(hash)}, hash);
    ++used_;
}

void EntryIdIndex::remove_last(const std::vector<SessionEntry>& entries) {
    const std::size_t position = entries.size() - 1;
    // A repeated id is found at its earlier position, which must stay recorded.
    if (find(entries, entries.back().id()) != position) return;
    // No later entry probed past the last one's slot: it is emptied without moving any other.
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(id_hash(entries[position].id()));
    while (slots_[at].position_plus_one != position + 1) at = (at + 1) & mask;
    slots_[at] = Slot{};
    --used_;
}

}  // namespace moxel
