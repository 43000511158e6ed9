#pragma once
// Line diffs: a minimal edit script by Myers' algorithm in its linear-space form, and its
// rendering as a unified diff.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// The lines of a text, each with its newline; a last line without a newline is a line of its own
// (so "x" and "x\n" are different lines). The empty text has no lines.
std::vector<std::string_view> split_lines_keeping_newlines(std::string_view text);

enum class DiffTag { Equal, Delete, Insert };

// `count` consecutive lines with one tag, starting at `old_index` in the old lines and
// `new_index` in the new lines (the position the run occupies or would be inserted at).
struct DiffRun {
    DiffTag tag;
    std::size_t old_index;
    std::size_t new_index;
    std::size_t count;
    bool operator==(const DiffRun&) const = default;
};

struct LineDiff {
    std::vector<std::string_view> old_lines;  // views into the old text
    std::vector<std::string_view> new_lines;  // views into the new text
    // Maximal runs in text order; within a change the deleted run comes before the inserted one.
    std::vector<DiffRun> runs;
};

// A shortest edit script between the lines of the two texts (no time limit). The views point into
// the texts, which must outlive the result.
LineDiff diff_lines(std::string_view old_text, std::string_view new_text);

// GNU-style unified diff: "--- old_label", "+++ new_label", hunks of `context` lines around the
// changes ("@@ -l,n +l,n @@"), "\ No newline at end of file" after a last line without one.
// The empty text when the texts are equal.
std::string unified_diff(std::string_view old_text, std::string_view new_text,
                         std::string_view old_label, std::string_view new_label,
                         std::size_t context = 3);

}  // namespace moxel
