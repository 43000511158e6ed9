#pragma once
// The two renderings of an edit that the edit tool returns for display: numbered lines of the
// change with trimmed context, and a unified patch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// A maximal run of diff lines with one tag; neither flag set means context.
struct DiffPart {
    std::vector<std::string> lines;  // each without its newline
    bool added = false;
    bool removed = false;
};

// The line diff of two texts grouped into parts, in text order.
std::vector<DiffPart> diff_parts(std::string_view old_text, std::string_view new_text);

// `number` right-aligned in `width` characters (a wider number is written whole).
std::string pad_line_number(std::uint64_t number, std::size_t width);

struct EditDiff {
    std::string diff;
    // The first changed line, counted in the new text from 1; none when nothing changed.
    std::optional<std::uint64_t> first_changed_line;
};

// "-N line", "+N line" and " N line" rows: removed lines with their old numbers, added lines with
// their new numbers, at most four context lines on each side of a change and a " ... " marker row
// for what is left out.
EditDiff render_edit_diff(std::string_view old_text, std::string_view new_text);

// A unified diff with three lines of context, both header lines carrying `label`; the empty
// text when the texts are equal.
std::string render_unified_patch(std::string_view old_text, std::string_view new_text,
                                 std::string_view label);

}  // namespace moxel
