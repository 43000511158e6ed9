/*
 * Checks the two renderings of a change between texts: a numbered diff with four lines of context
 * that also reports the first changed line, and a unified patch with three lines of context. Most
 * tests compare whole strings, using generated texts that differ only in chosen lines, so the
 * expected line numbers can be worked out by hand. The last test takes random pairs of texts and
 * has GNU patch apply each result, which must reproduce the new text byte for byte.
 */
#include "tools/src/edit_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

std::string numbered(int first, int last, std::string_view ending = "\n") {
    std::string text;
    for (int i = first; i <= last; ++i) {
        text += "line " + std::to_string(i);
        if (i < last || !ending.empty()) text += "\n";
    }
    if (ending.empty() && !text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Lines 1..count with the given lines replaced.
std::string with_changes(int count, std::initializer_list<int> changed) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        bool is_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
        // Unchanged lines must equal those of numbered(1, count) byte for byte, or the diff would
        // show more changes than the listed ones.
        text += (is_changed ? "changed " : "line ") + std::to_string(i) + "\n";
    }
    return text;
}

// The width is a minimum: 7 at width 3 gets two blanks, while 1234 at width 2 keeps all its
// digits.
TEST(PadLineNumber, RightAlignsAndNeverCuts) {
    EXPECT_EQ(pad_line_number(7, 3), "  7");
    EXPECT_EQ(pad_line_number(42, 2), "42");
    EXPECT_EQ(pad_line_number(1234, 2), "1234");
}

TEST(RenderEditDiff, ChangeInTheFirstLineOfAShortFile) {
    const EditDiff diff = render_edit_diff("a\nb\nc", "A\nb\nc");
    EXPECT_EQ(diff.diff, "-1 a\n+1 A\n 2 b\n 3 c");
    EXPECT_EQ(diff.first_changed_line, 1u);
}

// The nine newlines split the text into ten pieces, the last one empty, and 10 needs two digits.
// The marker line starts with four blanks: one for the sign, two for the number and one separator.
// The empty tenth piece is not shown as context.
TEST(RenderEditDiff, NineLinesWithAFinalNewlineHaveTenPiecesSoWidthTwo) {
    const EditDiff diff = render_edit_diff(numbered(1, 9), with_changes(9, {9}));
    EXPECT_EQ(diff.diff,
              "    ...\n  5 line 5\n  6 line 6\n  7 line 7\n  8 line 8\n- 9 line 9\n+ 9 changed 9");
    EXPECT_EQ(diff.first_changed_line, 9u);
}

TEST(RenderEditDiff, ContextAroundAChangeInTheMiddle) {
    const EditDiff diff = render_edit_diff(numbered(1, 30), with_changes(30, {20}));
    EXPECT_EQ(
        diff.diff,
        "    ...\n 16 line 16\n 17 line 17\n 18 line 18\n 19 line 19\n-20 line 20\n+20 changed 20\n"
        " 21 line 21\n 22 line 22\n 23 line 23\n 24 line 24\n    ...");
    EXPECT_EQ(diff.first_changed_line, 20u);
}

TEST(RenderEditDiff, GapsBetweenTwoChanges) {
    // Ten unchanged lines between the changes: four, the marker, four.
    EditDiff diff = render_edit_diff(numbered(1, 12), with_changes(12, {1, 12}));
    EXPECT_EQ(diff.diff,
              "- 1 line 1\n+ 1 changed 1\n  2 line 2\n  3 line 3\n  4 line 4\n  5 line 5\n    ...\n"
              "  8 line 8\n  9 line 9\n 10 line 10\n 11 line 11\n-12 line 12\n+12 changed 12");
    // Eight unchanged lines: all shown.
    diff = render_edit_diff(numbered(1, 10), with_changes(10, {1, 10}));
    // Here the contexts 2 to 5 and 6 to 9 meet exactly, which leaves no line for a marker to stand
    // for.
    EXPECT_EQ(
        diff.diff,
        "- 1 line 1\n+ 1 changed 1\n  2 line 2\n  3 line 3\n  4 line 4\n  5 line 5\n  6 line 6\n"
        "  7 line 7\n  8 line 8\n  9 line 9\n-10 line 10\n+10 changed 10");
}

TEST(RenderEditDiff, InsertionAndDeletionNumbering) {
    // An inserted line is numbered in the new text, context after it in the old one.
    EditDiff diff = render_edit_diff("a\nb\n", "a\nx\nb\n");
    // Both x and b carry the number 2: x is the second line of the new text, b the second of the
    // old one.
    EXPECT_EQ(diff.diff, " 1 a\n+2 x\n 2 b");
    EXPECT_EQ(diff.first_changed_line, 2u);
    diff = render_edit_diff("a\nb\nc\n", "a\nc\n");
    EXPECT_EQ(diff.diff, " 1 a\n-2 b\n 3 c");
    EXPECT_EQ(diff.first_changed_line, 2u);
    diff = render_edit_diff("same", "same");
    EXPECT_EQ(diff.diff, "");
    EXPECT_EQ(diff.first_changed_line, std::nullopt);
}

TEST(RenderUnifiedPatch, OneHunkWithThreeLinesOfContext) {
    const std::string patch =
        render_unified_patch(numbered(1, 30), with_changes(30, {20}), "src/file.txt");
    EXPECT_EQ(patch,
              "--- src/file.txt\n+++ src/file.txt\n@@ -17,7 +17,7 @@\n line 17\n line 18\n line "
              "19\n-line 20\n"
              "+changed 20\n line 21\n line 22\n line 23\n");
}

// A count of one is left out of the range, and an empty side is written as 0,0. The
// missing-newline note follows each line it applies to, so it can occur twice in one hunk. Losing
// only the final newline still counts as a changed line, and equal texts give an empty patch
// without file headers.
TEST(RenderUnifiedPatch, RangesAndMissingFinalNewline) {
    EXPECT_EQ(render_unified_patch("a\nb", "a\nc", "f"),
              "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No "
              "newline at end of file\n");
    EXPECT_EQ(render_unified_patch("x\n", "x", "f"),
              "--- f\n+++ f\n@@ -1 +1 @@\n-x\n+x\n\\ No newline at end of file\n");
    EXPECT_EQ(render_unified_patch("", "new\n", "f"), "--- f\n+++ f\n@@ -0,0 +1 @@\n+new\n");
    EXPECT_EQ(render_unified_patch("a\nb\n", "a\n", "f"), "--- f\n+++ f\n@@ -1,2 +1 @@\n a\n-b\n");
    EXPECT_EQ(render_unified_patch("same\n", "same\n", "f"), "");
}

TEST(RenderUnifiedPatch, ChangesSixLinesApartShareAHunkSevenDoNot) {
    const std::string shared =
        render_unified_patch(numbered(1, 20), with_changes(20, {5, 12}), "f");
    // The first match being also the last hunk header proves that there is exactly one hunk.
    EXPECT_EQ(shared.find("@@ -2,14 +2,14 @@"), shared.rfind("@@ -"));
    const std::string split = render_unified_patch(numbered(1, 20), with_changes(20, {5, 13}), "f");
    EXPECT_NE(split.find("@@ -2,7 +2,7 @@"), std::string::npos);
    EXPECT_NE(split.find("@@ -10,7 +10,7 @@"), std::string::npos);
}

std::string read_file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Replaces earlier content. The stream closes on return, so the bytes are on disk before patch is
// started.
void write_file_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// Random texts over a few distinct lines, so that changes, moves and repeats all occur.
std::string random_text(std::mt19937& random) {
    static const char* const kLines[] = {"a", "b", "c", "d", "", "  indented", "a"};
    // The upper bound of pick is the last index of kLines and must follow its length. The repeated
    // "a" makes that line twice as likely.
    std::uniform_int_distribution<int> length(0, 25), pick(0, 6), coin(0, 3);
    std::string text;
    const int lines = length(random);
    for (int i = 0; i < lines; ++i) {
        text += kLines[pick(random)];
        text += "\n";
    }
    if (!text.empty() && coin(random) == 0) text.pop_back();  // no final newline
    // After a removed final newline this text is glued to the last line; otherwise it forms a new
    // last line without a newline.
    if (coin(random) == 0) text += "tail";
    return text;
}

TEST(RenderUnifiedPatch, GnuPatchTurnsTheOldTextIntoTheNewOne) {
    if (std::system("patch --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU patch is not installed";
    testing::TempDir dir;
    // A fixed seed, so that a round number in a failure message leads back to the same pair of
    // texts.
    std::mt19937 random(20240611);
    for (int round = 0; round < 120; ++round) {
        const std::string old_text = random_text(random);
        const std::string new_text = random_text(random);
        const std::string patch = render_unified_patch(old_text, new_text, "file.txt");
        if (old_text == new_text) {
            EXPECT_EQ(patch, "");
            continue;
        }
        // The old text is written anew in each round, so no round builds on what patch left behind
        // before.
        write_file_text(dir.path() / "file.txt", old_text);
        write_file_text(dir.path() / "change.patch", patch);
        const std::string command =
            "cd '" + dir.path().string() +
            "' && patch --quiet --force --no-backup-if-mismatch file.txt change.patch "
            "> patch.log 2>&1";
        // With --force patch asks no questions, and it exits with a nonzero status when a hunk
        // fails.
        ASSERT_EQ(std::system(command.c_str()), 0) << "round " << round << "\n" << patch;
        ASSERT_EQ(read_file_text(dir.path() / "file.txt"), new_text) << "round " << round << "\n"
                                                                     << patch;
    }
}

}  // namespace
}  // namespace moxel
