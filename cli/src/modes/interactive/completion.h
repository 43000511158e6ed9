#pragma once
// The completion popup under the editor: candidates for the word before the cursor (slash
// commands or file names). Nothing computes them yet; the frame draws a popup that is present.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace moxel {

struct CompletionItem {
    std::string text;         // what accepting inserts
    std::string label;        // what the row shows
    std::string description;  // may be empty
};

struct Completion {
    std::vector<CompletionItem> items;
    std::size_t selected = 0;
    std::string word;           // the text the items complete
    bool command_mode = false;  // the editor holds a single "/" word
};

using CompletionSlot = std::optional<Completion>;

}  // namespace moxel
