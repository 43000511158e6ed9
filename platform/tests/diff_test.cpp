/*
 * Tests line splitting, the runs of diff_lines and the text of unified_diff. Fixed examples pin
 * the exact output, while random pairs are checked by replaying the runs into the new lines. The
 * replay proves a script valid, and a separate quadratic calculation gives the length it must
 * have.
 */
#include "platform/src/diff.h"

#include <gtest/gtest.h>

#include <random>

namespace moxel {
namespace {

// The number of lines a shortest edit script deletes and inserts, by dynamic programming.
std::size_t shortest_edit_length(const std::vector<std::string_view>& a,
                                 const std::vector<std::string_view>& b) {
    // lcs[i][j] is the length of the longest common subsequence of a from line i and b from line
    // j. The extra row and column stay 0, for an exhausted side.
    std::vector<std::vector<std::size_t>> lcs(a.size() + 1,
                                              std::vector<std::size_t>(b.size() + 1, 0));
    // Runs backwards because each cell reads its neighbours at i + 1 and j + 1.
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            lcs[i][j] =
                a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    // A common line is saved on both sides. For a, b, c against a, B, c, d two lines are common,
    // giving 3 + 4 - 2 * 2 = 3.
    return a.size() + b.size() - 2 * lcs[0][0];
}

TEST(SplitLines, KeepsNewlinesAndALastLineWithout) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines_keeping_newlines(""), Lines{});
    EXPECT_EQ(split_lines_keeping_newlines("a\nb"), (Lines{"a\n", "b"}));
    // The final newline ends the second line and does not start an empty third.
    EXPECT_EQ(split_lines_keeping_newlines("a\n\n"), (Lines{"a\n", "\n"}));
}

TEST(DiffLines, RunsOfAReplacement) {
    const LineDiff diff = diff_lines("a\nb\nc\n", "a\nB\nc\nd\n");
    // Each run is tag, old index, new index, count. The insert of B has old index 2 because the
    // delete before it has already passed b.
    const std::vector<DiffRun> expected = {
        {DiffTag::Equal, 0, 0, 1}, {DiffTag::Delete, 1, 1, 1}, {DiffTag::Insert, 2, 1, 1},
        {DiffTag::Equal, 2, 2, 1}, {DiffTag::Insert, 3, 3, 1},
    };
    EXPECT_EQ(diff.runs, expected);
}

// For random pairs the script is valid (replaying it gives the new lines) and as short as the
// dynamic programme says.
TEST(DiffLines, ScriptsAreValidAndShortest) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 30), pick(0, 4);
    const char* const kLines[] = {"a\n", "b\n", "c\n", "d\n", "e"};
    for (int round = 0; round < 500; ++round) {
        std::string old_text, new_text;
        // The % 4 folds a pick of 4 onto 0, so "e", which has no newline, never lands inside a
        // text.
        for (int i = length(random); i > 0; --i) old_text += kLines[pick(random) % 4];
        for (int i = length(random); i > 0; --i) new_text += kLines[pick(random) % 4];
        if (round % 3 == 0) old_text += kLines[4];
        const LineDiff diff = diff_lines(old_text, new_text);

        std::vector<std::string_view> rebuilt;
        std::size_t changed = 0, old_seen = 0;
        DiffTag previous = DiffTag::Equal;
        for (std::size_t r = 0; r < diff.runs.size(); ++r) {
            const DiffRun& run = diff.runs[r];
            ASSERT_GT(run.count, 0u);
            if (r > 0) {
                ASSERT_NE(run.tag, previous);
            }
            // Only an insert directly followed by a delete is refused; an equal run between them
            // resets the order.
            ASSERT_FALSE(previous == DiffTag::Insert && run.tag == DiffTag::Delete)
                << "deletions come first";
            previous = run.tag;
            if (run.tag == DiffTag::Insert) {
                for (std::size_t k = 0; k < run.count; ++k)
                    rebuilt.push_back(diff.new_lines[run.new_index + k]);
                changed += run.count;
                continue;
            }
            // Inserts use no old lines, so only the other runs must continue exactly where the
            // last one stopped.
            ASSERT_EQ(run.old_index, old_seen);
            old_seen += run.count;
            if (run.tag == DiffTag::Delete) {
                changed += run.count;
                continue;
            }
            for (std::size_t k = 0; k < run.count; ++k) {
                ASSERT_EQ(diff.old_lines[run.old_index + k], diff.new_lines[run.new_index + k]);
                rebuilt.push_back(diff.old_lines[run.old_index + k]);
            }
        }
        ASSERT_EQ(old_seen, diff.old_lines.size());
        ASSERT_EQ(rebuilt, diff.new_lines) << old_text << "|" << new_text;
        // Deleting everything and inserting everything would also replay correctly, so the length
        // is checked too.
        ASSERT_EQ(changed, shortest_edit_length(diff.old_lines, diff.new_lines))
            << old_text << "|" << new_text;
    }
}

TEST(UnifiedDiff, SeparateLabelsAndNoOutputForEqualTexts) {
    EXPECT_EQ(unified_diff("a\n", "b\n", "old", "new"), "--- old\n+++ new\n@@ -1 +1 @@\n-a\n+b\n");
    EXPECT_EQ(unified_diff("a\n", "a\n", "old", "new"), "");
}

}  // namespace
}  // namespace moxel
