#include "session/src/entry_id_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/src/session_file.h"

namespace moxel {
namespace {

SessionEntry entry_with_id(std::string id) {
    LeafEntry entry;
    entry.base.id = std::move(id);
    return entry;
}

// Entries are added and taken back from the end, as a session does: every id always finds its
// first entry (the same as a scan), ids given twice included, and the table grows past its
// reservation and closes the gaps that removals leave between colliding ids.
TEST(EntryIdIndex, FindsTheFirstEntryOfEveryIdAsAScanDoes) {
    std::vector<SessionEntry> entries;
    EntryIdIndex index;
    index.reserve(8);
    auto check = [&](std::size_t largest_id) {
        for (std::size_t i = 0; i <= largest_id; ++i) {
            const std::string id = "e" + std::to_string(i);
            const SessionEntry* first = find_entry(entries, id);
            const auto found = index.find(entries, id);
            ASSERT_EQ(found.has_value(), first != nullptr) << id;
            if (found) {
                EXPECT_EQ(&entries[*found], first) << id;
            }
        }
    };
    for (std::size_t i = 0; i < 3000; ++i) {
        // Every seventh entry repeats an earlier id.
        entries.push_back(entry_with_id("e" + std::to_string(i % 7 == 6 ? i / 3 : i)));
        index.add_last(entries);
    }
    check(3000);
    while (entries.size() > 1000) {
        index.remove_last(entries);
        entries.pop_back();
        if (entries.size() % 250 == 0) check(3000);
    }
    for (std::size_t i = 1000; i < 1500; ++i) {
        entries.push_back(entry_with_id("e" + std::to_string(i)));
        index.add_last(entries);
    }
    check(3000);
}

}  // namespace
}  // namespace moxel
