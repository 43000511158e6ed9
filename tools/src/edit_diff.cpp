/*
 * Turns an edit into text for display. The line diff is first grouped into parts that each hold
 * removed, added or unchanged lines, and the renderer then walks those parts once, in text order.
 * Two counters, one for each text, carry the line numbers: removed rows advance the old one, added
 * rows the new one, and unchanged lines must advance both, even when they are left out. How much
 * of an unchanged part is shown depends on whether a change comes before it, after it or on both
 * sides.
 */
#include "tools/src/edit_diff.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/src/count_bytes.h"
#include "platform/src/diff.h"

namespace moxel {

std::vector<DiffPart> diff_parts(std::string_view old_text, std::string_view new_text) {
    const LineDiff diff = diff_lines(old_text, new_text);
    std::vector<DiffPart> parts;
    parts.reserve(diff.runs.size());
    for (const DiffRun& run : diff.runs) {
        DiffPart part;
        part.added = run.tag == DiffTag::Insert;
        part.removed = run.tag == DiffTag::Delete;
        // Only inserted lines are taken from the new text; removed and unchanged ones come from
        // the old text, so the index must be chosen together with the list.
        const auto& lines = part.added ? diff.new_lines : diff.old_lines;
        const std::size_t first = part.added ? run.new_index : run.old_index;
        part.lines.reserve(run.count);
        for (std::size_t i = 0; i < run.count; ++i) {
            std::string_view line = lines[first + i];
            if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
            part.lines.emplace_back(line);
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

std::string pad_line_number(std::uint64_t number, std::size_t width) {
    return fmt::format("{:>{}}", number, width);
}

namespace {

std::size_t decimal_digits(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Pieces of the text split at newlines: a text ending with a newline has an empty last one.
std::uint64_t piece_count(std::string_view text) {
    // "a\nb\n" counts as 3 and an empty text as 1, so the result is never zero.
    return static_cast<std::uint64_t>(count_byte(text, '\n')) + 1;
}

}  // namespace

EditDiff render_edit_diff(std::string_view old_text, std::string_view new_text) {
    const std::vector<DiffPart> parts = diff_parts(old_text, new_text);
    const std::size_t width =
        decimal_digits(std::max(piece_count(old_text), piece_count(new_text)));
    const std::string blank(width, ' ');
    const auto pad = [&](std::uint64_t n) { return pad_line_number(n, width); };

    std::vector<std::string> output;
    std::uint64_t old_line = 1, new_line = 1;
    bool after_change = false;
    std::optional<std::uint64_t> first;
    // Advances only old_line, the number it prints; each caller below has to bring new_line
    // forward itself.
    const auto context_line = [&](const std::string& line) {
        output.push_back(fmt::format(" {} {}", pad(old_line), line));
        ++old_line;
    };
    const auto marker = [&] { output.push_back(fmt::format(" {} ...", blank)); };

    for (std::size_t p = 0; p < parts.size(); ++p) {
        const DiffPart& part = parts[p];
        const std::size_t n = part.lines.size();
        const bool next_change =
            p + 1 < parts.size() && (parts[p + 1].added || parts[p + 1].removed);
        if (part.added) {
            if (!first) first = new_line;
            for (const auto& line : part.lines)
                output.push_back(fmt::format("+{} {}", pad(new_line++), line));
            after_change = true;
            continue;
        }
        if (part.removed) {
            // A removal has no line in the new text, so it reports the number of the line that
            // follows it there. When an addition comes next, this value stays.
            if (!first) first = new_line;
            for (const auto& line : part.lines)
                output.push_back(fmt::format("-{} {}", pad(old_line++), line));
            after_change = true;
            continue;
        }
        if (after_change && next_change) {
            // Between two changes, up to eight lines appear in full. With n = 10, four rows are
            // written, old_line skips 10 - 8 = 2 lines behind the marker, and the last four rows
            // keep their true numbers.
            if (n <= 8) {
                for (const auto& line : part.lines) context_line(line);
                new_line += n;
            } else {
                for (std::size_t i = 0; i < 4; ++i) context_line(part.lines[i]);
                marker();
                old_line += n - 8;
                for (std::size_t i = n - 4; i < n; ++i) context_line(part.lines[i]);
                new_line += n;
            }
        } else if (after_change) {
            const std::size_t shown = std::min<std::size_t>(4, n);
            for (std::size_t i = 0; i < shown; ++i) context_line(part.lines[i]);
            new_line += shown;
            // After the last change, n = 6 shows four lines, then a marker standing for the other
            // two; n = 4 needs no marker.
            if (n >= 5) {
                marker();
                old_line += n - 4;
                new_line += n - 4;
            }
        } else if (next_change) {
            // The skip must come before the rows: for ten lines ahead of the first change,
            // old_line goes from 1 to 7 and the rows are numbered 7 to 10.
            if (n > 4) {
                marker();
                old_line += n - 4;
                new_line += n - 4;
            }
            const std::size_t shown = std::min<std::size_t>(4, n);
            for (std::size_t i = n - shown; i < n; ++i) context_line(part.lines[i]);
            new_line += shown;
        } else {
            old_line += n;
            new_line += n;
        }
        after_change = false;
    }

    EditDiff result;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (i > 0) result.diff.push_back('\n');
        result.diff.append(output[i]);
    }
    result.first_changed_line = first;
    return result;
}

std::string render_unified_patch(std::string_view old_text, std::string_view new_text,
                                 std::string_view label) {
    return unified_diff(old_text, new_text, label, label);
}

}  // namespace moxel
