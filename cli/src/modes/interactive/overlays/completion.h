#pragma once
// The completion popup under the editor: candidates for the word before the cursor (slash
// commands while a command word is typed, else file and folder names of the working folder).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A "/" at the start and no white space: the user is typing a command word.
bool wants_command_completion(std::string_view prefix);

// The popup for `prefix`, the cursor line's text before the cursor; nothing when there is
// nothing to offer. Only names directly inside `cwd` are offered, at most the 20 smallest.
std::optional<Completion> compute_completions(std::string_view prefix,
                                              const std::filesystem::path& cwd);

// The text before the cursor on the cursor's line as far as a completion depends on it: the
// word before the cursor, after "/ " or "x " standing for what precedes it (a line that starts
// with "/" or not). Its cost does not grow with the line.
std::string completion_prefix(const std::vector<std::u32string>& lines, std::size_t line,
                              std::size_t column);

}  // namespace moxel
