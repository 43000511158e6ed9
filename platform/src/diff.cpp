#include "platform/src/diff.h"

#include <fmt/format.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace moxel {

std::vector<std::string_view> split_lines_keeping_newlines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

namespace {

using Index = std::ptrdiff_t;

// Myers' shortest edit script in linear space: find the middle snake of a range, split the range
// there and solve both halves. Works on line ids and marks the lines that are not kept.
class MyersDiff {
  public:
    MyersDiff(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
              std::vector<char>& a_changed, std::vector<char>& b_changed)
        : a_(a), b_(b), a_changed_(a_changed), b_changed_(b_changed) {}

    void run() {
        // An explicit stack: the halves are independent, their order does not matter.
        std::vector<Range> pending{
            {0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size())}};
        while (!pending.empty()) {
            Range range = pending.back();
            pending.pop_back();
            trim_common_ends(range);
            if (range.a_lo == range.a_hi) {
                mark(b_changed_, range.b_lo, range.b_hi);
                continue;
            }
            if (range.b_lo == range.b_hi) {
                mark(a_changed_, range.a_lo, range.a_hi);
                continue;
            }
            const auto [x, y] = middle_snake(range);
            const bool at_corner =
                (x == range.a_lo && y == range.b_lo) || (x == range.a_hi && y == range.b_hi);
            if (at_corner) {
                // Nothing in common (and never split a range into itself).
                mark(a_changed_, range.a_lo, range.a_hi);
                mark(b_changed_, range.b_lo, range.b_hi);
                continue;
            }
            pending.push_back({x, range.a_hi, y, range.b_hi});
            pending.push_back({range.a_lo, x, range.b_lo, y});
        }
    }

  private:
    struct Range {
        Index a_lo, a_hi, b_lo, b_hi;
    };

    static void mark(std::vector<char>& changed, Index lo, Index hi) {
        for (Index i = lo; i < hi; ++i) changed[static_cast<std::size_t>(i)] = 1;
    }

    std::uint32_t a(Index i) const { return a_[static_cast<std::size_t>(i)]; }
    std::uint32_t b(Index i) const { return b_[static_cast<std::size_t>(i)]; }

    void trim_common_ends(Range& r) const {
        while (r.a_lo < r.a_hi && r.b_lo < r.b_hi && a(r.a_lo) == b(r.b_lo)) ++r.a_lo, ++r.b_lo;
        while (r.a_lo < r.a_hi && r.b_lo < r.b_hi && a(r.a_hi - 1) == b(r.b_hi - 1))
            --r.a_hi, --r.b_hi;
    }

    // A point on a shortest path through the range, strictly inside it. The forward search runs
    // from the top-left corner, the reverse one from the bottom-right; where they overlap on a
    // diagonal, the forward point splits the range. -1 marks a diagonal not reached yet.
    std::pair<Index, Index> middle_snake(const Range& r) {
        const Index n = r.a_hi - r.a_lo;
        const Index m = r.b_hi - r.b_lo;
        const Index max_d = (n + m + 1) / 2;
        const Index offset = max_d;
        const std::size_t length = static_cast<std::size_t>(2 * max_d + 2);
        forward_.assign(length, -1);
        reverse_.assign(length, -1);
        Index* vf = forward_.data() + offset;
        Index* vr = reverse_.data() + offset;
        vf[1] = 0;
        vr[1] = 0;
        const Index delta = n - m;
        const bool front = (delta % 2) != 0;  // the forward walk meets the reverse one first
        // Diagonals that ran off the edge of the graph are skipped from then on.
        Index f_start = 0, f_end = 0, r_start = 0, r_end = 0;
        for (Index d = 0; d < max_d; ++d) {
            for (Index k = -d + f_start; k <= d - f_end; k += 2) {
                Index x =
                    (k == -d || (k != d && vf[k - 1] < vf[k + 1])) ? vf[k + 1] : vf[k - 1] + 1;
                Index y = x - k;
                while (x < n && y < m && a(r.a_lo + x) == b(r.b_lo + y)) ++x, ++y;
                vf[k] = x;
                if (x > n) {
                    f_end += 2;
                } else if (y > m) {
                    f_start += 2;
                } else if (front) {
                    const Index c = delta - k;
                    if (c >= -max_d && c <= max_d && vr[c] != -1 && x >= n - vr[c])
                        return {r.a_lo + x, r.b_lo + y};
                }
            }
            for (Index k = -d + r_start; k <= d - r_end; k += 2) {
                Index x =
                    (k == -d || (k != d && vr[k - 1] < vr[k + 1])) ? vr[k + 1] : vr[k - 1] + 1;
                Index y = x - k;
                while (x < n && y < m && a(r.a_hi - 1 - x) == b(r.b_hi - 1 - y)) ++x, ++y;
                vr[k] = x;
                if (x > n) {
                    r_end += 2;
                } else if (y > m) {
                    r_start += 2;
                } else if (!front) {
                    const Index c = delta - k;
                    if (c >= -max_d && c <= max_d && vf[c] != -1) {
                        const Index fx = vf[c];
                        const Index fy = fx - c;
                        if (fx >= n - x) return {r.a_lo + fx, r.b_lo + fy};
                    }
                }
            }
        }
        // The walks never met: no line of the range can be kept, and the caller marks them all.
        return {r.a_lo, r.b_lo};
    }

    const std::vector<std::uint32_t>& a_;
    const std::vector<std::uint32_t>& b_;
    std::vector<char>& a_changed_;
    std::vector<char>& b_changed_;
    std::vector<Index> forward_;
    std::vector<Index> reverse_;
};

// Marks which lines of each side are not kept. Lines that occur only on one side can never be
// kept, so they are marked at once and left out of the search: that shrinks unrelated texts to
// almost nothing without changing the length of the edit script.
void mark_changed_lines(const std::vector<std::string_view>& old_lines,
                        const std::vector<std::string_view>& new_lines,
                        std::vector<char>& old_changed, std::vector<char>& new_changed) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(old_lines.size() + new_lines.size());
    std::vector<std::uint32_t> old_ids, new_ids;
    std::vector<std::uint8_t> seen;  // bit 1: in old, bit 2: in new
    const auto id_of = [&](std::string_view line) {
        const auto [it, inserted] = ids.try_emplace(line, static_cast<std::uint32_t>(ids.size()));
        if (inserted) seen.push_back(0);
        return it->second;
    };
    old_ids.reserve(old_lines.size());
    new_ids.reserve(new_lines.size());
    for (auto line : old_lines) {
        old_ids.push_back(id_of(line));
        seen[old_ids.back()] |= 1;
    }
    for (auto line : new_lines) {
        new_ids.push_back(id_of(line));
        seen[new_ids.back()] |= 2;
    }

    std::vector<std::uint32_t> a, b;
    std::vector<std::size_t> a_origin, b_origin;
    for (std::size_t i = 0; i < old_ids.size(); ++i) {
        if (seen[old_ids[i]] == 3) {
            a.push_back(old_ids[i]);
            a_origin.push_back(i);
        } else {
            old_changed[i] = 1;
        }
    }
    for (std::size_t j = 0; j < new_ids.size(); ++j) {
        if (seen[new_ids[j]] == 3) {
            b.push_back(new_ids[j]);
            b_origin.push_back(j);
        } else {
            new_changed[j] = 1;
        }
    }
    std::vector<char> a_changed(a.size(), 0), b_changed(b.size(), 0);
    MyersDiff(a, b, a_changed, b_changed).run();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a_changed[i]) old_changed[a_origin[i]] = 1;
    for (std::size_t j = 0; j < b.size(); ++j)
        if (b_changed[j]) new_changed[b_origin[j]] = 1;
}

}  // namespace

LineDiff diff_lines(std::string_view old_text, std::string_view new_text) {
    LineDiff diff{
        split_lines_keeping_newlines(old_text), split_lines_keeping_newlines(new_text), {}};
    const std::size_t n = diff.old_lines.size();
    const std::size_t m = diff.new_lines.size();
    std::vector<char> old_changed(n, 0), new_changed(m, 0);
    mark_changed_lines(diff.old_lines, diff.new_lines, old_changed, new_changed);

    // The kept lines pair up in order; between two kept pairs, the deleted lines come first.
    const auto push = [&](DiffTag tag, std::size_t i, std::size_t j, std::size_t count) {
        if (count == 0) return;
        if (!diff.runs.empty() && diff.runs.back().tag == tag) {
            diff.runs.back().count += count;
            return;
        }
        diff.runs.push_back({tag, i, j, count});
    };
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        const std::size_t deleted_from = i;
        while (i < n && old_changed[i]) ++i;
        const std::size_t inserted_from = j;
        while (j < m && new_changed[j]) ++j;
        push(DiffTag::Delete, deleted_from, inserted_from, i - deleted_from);
        push(DiffTag::Insert, i, inserted_from, j - inserted_from);
        const std::size_t equal_from_old = i, equal_from_new = j;
        while (i < n && j < m && !old_changed[i] && !new_changed[j]) ++i, ++j;
        push(DiffTag::Equal, equal_from_old, equal_from_new, i - equal_from_old);
    }
    return diff;
}

namespace {

// "l,n", "l" when n is 1, "l-1,0" (the line before) when n is 0.
std::string hunk_range(std::size_t first_index, std::size_t count) {
    if (count == 0) return fmt::format("{},0", first_index);
    if (count == 1) return fmt::format("{}", first_index + 1);
    return fmt::format("{},{}", first_index + 1, count);
}

void append_hunk_line(std::string& out, char marker, std::string_view line) {
    out.push_back(marker);
    out.append(line);
    if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text,
                         std::string_view old_label, std::string_view new_label,
                         std::size_t context) {
    if (old_text == new_text) return {};
    const LineDiff diff = diff_lines(old_text, new_text);
    std::string out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);

    const std::vector<DiffRun>& runs = diff.runs;
    std::size_t r = 0;
    while (r < runs.size()) {
        if (runs[r].tag == DiffTag::Equal) {
            ++r;
            continue;
        }
        // A hunk from run `first` (a change) to run `last`: changes separated by at most
        // 2 * context equal lines share it.
        const std::size_t first = r;
        std::size_t last = r;
        while (last + 1 < runs.size()) {
            const DiffRun& next = runs[last + 1];
            if (next.tag != DiffTag::Equal) {
                ++last;
                continue;
            }
            if (last + 2 < runs.size() && next.count <= 2 * context) {
                last += 2;
                continue;
            }
            break;
        }
        const std::size_t lead = first > 0 ? std::min(context, runs[first - 1].count) : 0;
        const std::size_t trail =
            last + 1 < runs.size() ? std::min(context, runs[last + 1].count) : 0;
        const std::size_t old_start = runs[first].old_index - lead;
        const std::size_t new_start = runs[first].new_index - lead;
        const DiffRun& end_run = runs[last];
        const std::size_t old_end =
            end_run.old_index + (end_run.tag == DiffTag::Insert ? 0 : end_run.count) + trail;
        const std::size_t new_end =
            end_run.new_index + (end_run.tag == DiffTag::Delete ? 0 : end_run.count) + trail;

        out.append(fmt::format("@@ -{} +{} @@\n", hunk_range(old_start, old_end - old_start),
                               hunk_range(new_start, new_end - new_start)));
        for (std::size_t i = old_start; i < runs[first].old_index; ++i)
            append_hunk_line(out, ' ', diff.old_lines[i]);
        for (std::size_t k = first; k <= last; ++k) {
            const DiffRun& run = runs[k];
            for (std::size_t c = 0; c < run.count; ++c) {
                switch (run.tag) {
                    case DiffTag::Equal:
                        append_hunk_line(out, ' ', diff.old_lines[run.old_index + c]);
                        break;
                    case DiffTag::Delete:
                        append_hunk_line(out, '-', diff.old_lines[run.old_index + c]);
                        break;
                    case DiffTag::Insert:
                        append_hunk_line(out, '+', diff.new_lines[run.new_index + c]);
                        break;
                }
            }
        }
        if (trail > 0) {
            const DiffRun& after = runs[last + 1];
            for (std::size_t c = 0; c < trail; ++c)
                append_hunk_line(out, ' ', diff.old_lines[after.old_index + c]);
        }
        r = last + 1;
    }
    return out;
}

}  // namespace moxel
