/*
 * Checks the text side of the read tool: which lines a window of offset and limit shows, which
 * notice follows, and how failures are worded. Most cases write a file into the fixture's
 * directory, run the tool on it and compare the full reply. For streaming, reference_read works
 * out the same reply from the whole file in memory, and both random files and chosen endings are
 * held against it. A change to the wording or the limits of the tool therefore has to be made in
 * reference_read too.
 */
#include "tools/src/read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "platform/src/utf8.h"
#include "platform/testing/temp_dir.h"
#include "tools/src/truncate.h"
#include "tools/tests/tool_test_support.h"

namespace moxel {
namespace {

using testing::result_text;
using testing::run_tool;

std::string lines(int count, std::string_view prefix = "line ") {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) text += "\n";
        text += std::string(prefix) + std::to_string(i);
    }
    return text;
}

class ReadToolTest : public ::testing::Test {
  protected:
    Result<ToolResult> read(Json arguments) { return run_tool(tool_, std::move(arguments)); }

    ::moxel::testing::TempDir dir_;
    // Members are initialised in the order they are declared, so dir_ has to stay above tool_,
    // which takes its path.
    ReadTool tool_{dir_.path()};
};

TEST_F(ReadToolTest, WindowsAndNotices) {
    dir_.write("empty.txt", "");
    dir_.write("two.txt", "a\nb\n");
    dir_.write("ten.txt", lines(10));
    dir_.write("many.txt", lines(5000));
    struct Case {
        Json arguments;
        std::string text;
        bool details;
    };
    const Case cases[] = {
        {{{"path", "empty.txt"}}, "", false},
        {{{"path", "empty.txt"}, {"offset", 2}},
         "Offset 2 is beyond end of file (1 lines total)",
         false},
        {{{"path", "two.txt"}, {"offset", 3}}, "", false},
        {{{"path", "two.txt"}, {"offset", 4}},
         "Offset 4 is beyond end of file (3 lines total)",
         false},
        {{{"path", "two.txt"}, {"offset", 0}}, "a\nb\n", false},
        {{{"path", "two.txt"}, {"offset", 1}}, "a\nb\n", false},
        {{{"path", "two.txt"}, {"offset", -3}}, "a\nb\n", false},
        {{{"path", "two.txt"}, {"offset", 2}}, "b\n", false},
        {{{"path", "ten.txt"}, {"limit", 0}},
         "\n\n[10 more lines in file. Use offset=1 to continue.]",
         false},
        {{{"path", "ten.txt"}, {"offset", 3}, {"limit", 2}},
         "line 3\nline 4\n\n[6 more lines in file. Use offset=5 to continue.]",
         false},
        {{{"path", "ten.txt"}, {"offset", 9}, {"limit", 5}}, "line 9\nline 10", false},
        {{{"path", "many.txt"}},
         lines(2000) + "\n\n\n[Showing lines 1-2000 of 5000. Use offset=2001 to continue.]",
         true},
        {{{"path", "many.txt"}, {"offset", 4001}},
         lines(5000).substr(lines(4000).size() + 1),
         false},
        {{{"path", "many.txt"}, {"offset", 2001}, {"limit", 2500}},
         lines(4000).substr(lines(2000).size() + 1) +
             "\n\n\n[Showing lines 2001-4000 of 5000. Use offset=4001 to continue.]",
         true},
    };
    for (const auto& c : cases) {
        const auto result = read(c.arguments);
        EXPECT_EQ(result_text(result), c.text) << c.arguments.dump();
        // For a failed read the text compared above is the error message, and there is no result
        // whose details could be looked at.
        if (result) {
            EXPECT_EQ(result->details.has_value(), c.details) << c.arguments.dump();
        }
    }
}

TEST_F(ReadToolTest, LongLines) {
    // 60000 / 1024 = 58.6, so the first line alone is over the limit of 51200 bytes. No part of it
    // is shown; the reply gives a command instead.
    dir_.write("wide.txt", std::string(60000, 'x') + "\nshort\n");
    auto result = read({{"path", "wide.txt"}});
    EXPECT_EQ(
        result_text(result),
        "[Line 1 is 58.6KB, exceeds 50.0KB limit. Use bash: sed -n '1p' wide.txt | head -c 51200]");
    ASSERT_TRUE(result && result->details);
    EXPECT_EQ(
        to_json_text(*result->details),
        R"({"truncated":true,"truncatedBy":"bytes","totalLines":2,"outputLines":0,"firstLineExceedsLimit":true,"lastLinePartial":false,"maxLines":2000,"maxBytes":51200})");
    // Only lines inside the window count against the byte limit, so starting after the wide line
    // gives a plain reply.
    EXPECT_EQ(result_text(read({{"path", "wide.txt"}, {"offset", 2}})), "short\n");

    // Lines of 999 bytes and a newline: 51 fit, the 52nd crosses the limit.
    const std::string row(999, 'y');
    std::string text;
    // 51 rows take 51,000 of the 51,200 bytes, and one more would make 52,000. The notice counts
    // 101 lines, with the empty one after the last newline, while totalLines in the details is
    // 100.
    for (int i = 0; i < 100; ++i) text += row + "\n";
    dir_.write("rows.txt", text);
    result = read({{"path", "rows.txt"}});
    std::string kept;
    for (int i = 0; i < 51; ++i) kept += row + "\n";
    EXPECT_EQ(result_text(result),
              kept + "\n\n[Showing lines 1-51 of 101 (50.0KB limit). Use offset=52 to continue.]");
    ASSERT_TRUE(result && result->details);
    EXPECT_EQ(
        to_json_text(*result->details),
        R"({"truncated":true,"truncatedBy":"bytes","totalLines":100,"outputLines":51,"firstLineExceedsLimit":false,"lastLinePartial":false,"maxLines":2000,"maxBytes":51200})");
}

// What the tool shows, computed the simple way: the whole file in memory.
Result<ToolResult> reference_read(const std::string& bytes, std::uint64_t offset,
                                  std::optional<std::uint64_t> limit, std::string_view path) {
    // Decoding comes before splitting and measuring, so the limits apply to the decoded text: a
    // stray 0xFF byte counts as the three bytes of U+FFFD.
    const std::string text = decode_utf8_lossy(bytes);
    std::vector<std::string> all;
    std::size_t from = 0;
    // The line is pushed before the test for the end, so empty input yields one empty line and a
    // final newline yields an empty last line, just as the tool counts them.
    for (;;) {
        const std::size_t newline = text.find('\n', from);
        all.push_back(
            text.substr(from, newline == std::string::npos ? std::string::npos : newline - from));
        if (newline == std::string::npos) break;
        from = newline + 1;
    }
    const std::uint64_t total = all.size();
    // Offsets count from 1 and start from 0; offsets 0 and 1 both mean the first line.
    const std::uint64_t start = offset > 1 ? offset - 1 : 0;
    // The callers compare only whether a read fails, not this message; the real wording is checked
    // in WindowsAndNotices.
    if (start >= total) return fail("beyond");
    // A limit of 0 makes end equal to start, which leaves the window empty but still reports the
    // lines that remain.
    const std::uint64_t end = limit ? std::min(total, start + *limit) : total;
    std::string window;
    for (std::uint64_t i = start; i < end; ++i) {
        if (i > start) window += "\n";
        window += all[i];
    }
    const HeadTruncation cut = truncate_head(window, MAX_OUTPUT_LINES);
    const Truncation& t = cut.truncation;
    // Counting from 1, this is the last line shown: start 2000 with 2000 lines of output gives
    // 4000, and reading goes on at 4001.
    const std::uint64_t last = start + t.output_lines;
    ToolResult result;
    std::string shown;
    // The order matters. An oversized first line is also a truncation, but with no lines shown, so
    // it would otherwise be reported as a range that ends before it starts. The tool's own caps
    // come before the caller's limit because a capped window ends earlier than that limit.
    if (t.first_line_exceeds_limit)
        shown = "[Line " + std::to_string(start + 1) + " is " + format_size(all[start].size()) +
                ", exceeds 50.0KB limit. Use bash: sed -n '" + std::to_string(start + 1) + "p' " +
                std::string(path) + " | head -c 51200]";
    else if (t.truncated && t.truncated_by == TruncatedBy::Lines)
        shown = cut.content + "\n\n[Showing lines " + std::to_string(start + 1) + "-" +
                std::to_string(last) + " of " + std::to_string(total) +
                ". Use offset=" + std::to_string(last + 1) + " to continue.]";
    else if (t.truncated)
        shown = cut.content + "\n\n[Showing lines " + std::to_string(start + 1) + "-" +
                std::to_string(last) + " of " + std::to_string(total) +
                " (50.0KB limit). Use offset=" + std::to_string(last + 1) + " to continue.]";
    else if (limit && total > end)
        shown = cut.content + "\n\n[" + std::to_string(total - end) +
                " more lines in file. Use offset=" + std::to_string(end + 1) + " to continue.]";
    else
        shown = cut.content;
    result.content.push_back(ContentBlock::text(shown));
    if (t.truncated) result.details = serialize_truncation(t);
    return result;
}

// Random files with long lines, blank lines and broken UTF-8 across the reader's chunk boundaries:
// the streamed window gives what reading the whole file gives.
TEST_F(ReadToolTest, StreamingAgreesWithReadingTheWholeFile) {
    // The fixed seed repeats the same files on every run of a build, so the round number printed
    // on failure is enough to find the case again.
    std::mt19937 random(99);
    const std::string pieces[] = {"a",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                  "\xFF", "\xE2\x82", "\n",           "\n\n"};
    // pick serves as the index into the eight pieces, so its range has to change with the array.
    // It also sets the divisor for the repeat count below.
    std::uniform_int_distribution<int> pick(0, 7), run(1, 40000), count(0, 60);
    std::uniform_int_distribution<std::uint64_t> offset_pick(0, 30), limit_pick(0, 3000);
    for (int round = 0; round < 60; ++round) {
        std::string bytes;
        const int parts = count(random) * 10;
        for (int i = 0; i < parts; ++i) {
            const std::string& piece = pieces[pick(random)];
            // Newlines are added once per piece. Other pieces repeat up to 40000 times when the
            // divisor is 1, but at most 142 times when it is 1 + 7 * 40 = 281, so short lines mix
            // with lines beyond the byte limit. The count can also be 0.
            const int repeat = piece[0] == '\n' ? 1 : run(random) / (1 + pick(random) * 40);
            for (int r = 0; r < repeat; ++r) bytes += piece;
        }
        dir_.write("random.txt", bytes);
        // Every third round starts at the top and every second has no limit, so six rounds in a
        // row cover each pairing. Offsets up to 30 can pass the end of a short file, and limits up
        // to 3000 exceed the cap of 2000 lines.
        const std::uint64_t offset = round % 3 == 0 ? 0 : offset_pick(random);
        const std::optional<std::uint64_t> limit =
            round % 2 == 0 ? std::nullopt : std::optional<std::uint64_t>(limit_pick(random));
        Json arguments = {{"path", "random.txt"}, {"offset", offset}};
        if (limit) arguments["limit"] = *limit;

        const auto actual = read(arguments);
        const auto expected = reference_read(bytes, offset, limit, "random.txt");
        // Success has to agree before either side is opened; where both fail there is nothing more
        // to compare.
        ASSERT_EQ(actual.has_value(), expected.has_value()) << round;
        if (!expected) continue;
        ASSERT_EQ(result_text(actual), result_text(expected)) << round;
        ASSERT_EQ(actual->details.has_value(), expected->details.has_value()) << round;
        if (expected->details) {
            EXPECT_EQ(to_json_text(*actual->details), to_json_text(*expected->details)) << round;
        }
    }
}

// The lines after the window are only counted. Ends of every kind, reached after the window
// closes in the first bytes, after the shown lines fill up, or with the window still open: the
// counts and notices are those of reading the whole file.
TEST_F(ReadToolTest, CountingTheRestKeepsEveryEnding) {
    // The endings vary in whether a last newline is there, in carriage returns, and in UTF-8 that
    // is invalid or breaks off at the end of the file or before a newline.
    const std::string tails[] = {"",           "\n",     "last",     "last\n",     "\r\n",
                                 "a\r\nb\r\n", "\n\n\n", "\xE2\x82", "\xE2\x82\n", "\xFF\xFE"};
    // 3000 lines: more than the tool shows, and more bytes than its first look at the file.
    const std::string body = lines(3000) + "\n";
    // With the long body, the first two windows close at the caller's limit, the next two at the
    // cap of 2000 lines, and 2999 stays open to the end. 3001 starts on the first line of the tail
    // itself. For a tail on its own the large offsets lie past the end, so both sides must fail.
    const std::pair<std::uint64_t, std::optional<std::uint64_t>> windows[] = {
        {0, 1}, {0, 5}, {2, 2500}, {0, std::nullopt}, {2999, std::nullopt}, {3001, 5}};
    for (const std::string& tail : tails) {
        for (const std::string& bytes : {tail, body + tail}) {
            dir_.write("tail.txt", bytes);
            for (const auto& [offset, limit] : windows) {
                SCOPED_TRACE(::testing::Message()
                             << bytes.size() << " bytes, tail " << ::testing::PrintToString(tail)
                             << ", offset " << offset << ", limit " << limit.value_or(0));
                Json arguments = {{"path", "tail.txt"}, {"offset", offset}};
                if (limit) arguments["limit"] = *limit;
                const auto actual = read(arguments);
                const auto expected = reference_read(bytes, offset, limit, "tail.txt");
                ASSERT_EQ(actual.has_value(), expected.has_value()) << result_text(actual);
                if (!expected) continue;
                EXPECT_EQ(result_text(actual), result_text(expected));
                ASSERT_EQ(actual->details.has_value(), expected->details.has_value());
                if (expected->details) {
                    EXPECT_EQ(to_json_text(*actual->details), to_json_text(*expected->details));
                }
            }
        }
    }
}

// A cancelled run does not wait for the count of a large file to finish.
TEST_F(ReadToolTest, CancellationStopsTheCount) {
    dir_.write("big.txt", lines(400000));
    // The token is cancelled before the call, so the outcome does not hang on timing. The window
    // needs only 5 lines, yet the reply is an error and not those lines, because the total for the
    // notice is still to be counted.
    CancelToken cancel;
    cancel.cancel();
    const auto result =
        tool_.execute("call-1", {{"path", "big.txt"}, {"limit", 5}}, cancel, ToolUpdateSink{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Read aborted");
    // Without cancellation the same read gives the head and the count.
    EXPECT_EQ(result_text(read({{"path", "big.txt"}, {"limit", 2}})),
              "line 1\nline 2\n\n[399998 more lines in file. Use offset=3 to continue.]");
}

TEST_F(ReadToolTest, FailuresNameTheChosenPath) {
    const std::string root = dir_.path().string();
    dir_.mkdir("folder");
    // Opening a pipe that has no writer normally blocks, and /dev/zero has no end, so a tool that
    // did not turn both away would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(result_text(read(Json::object())), "missing path");
    // A path that is not a string gets the same message as an absent one.
    EXPECT_EQ(result_text(read({{"path", 7}})), "missing path");
    EXPECT_EQ(result_text(read({{"path", "nothing.txt"}})),
              root + "/nothing.txt: No such file or directory");
    EXPECT_EQ(result_text(read({{"path", "folder"}})), root + "/folder: Is a directory");
    EXPECT_EQ(result_text(read({{"path", "pipe"}})), root + "/pipe: not a regular file");
    EXPECT_EQ(result_text(read({{"path", "/dev/zero"}})), "/dev/zero: not a regular file");
}

TEST_F(ReadToolTest, FileNameFallbacks) {
    dir_.write("Shot 2024-05-01 at 9.41.10\u202FPM.txt", "narrow space");
    dir_.write("cafe\u0301.txt", "decomposed");
    dir_.write("it\u2019s.txt", "curly");
    dir_.write("both\u2019s.txt", "curly twin");
    dir_.write("both's.txt", "exact");
    // The names asked for differ from those on disk in one character form: a plain space for
    // U+202F, a composed é for e with a combining accent, a straight apostrophe for a curly one.
    // both's.txt exists in both spellings, and the exact one has to win over the fallback. A
    // leading @ is dropped before the lookup.
    const std::pair<std::string, std::string> cases[] = {
        {"Shot 2024-05-01 at 9.41.10 PM.txt", "narrow space"},
        {"caf\u00E9.txt", "decomposed"},
        {"it's.txt", "curly"},
        {"both's.txt", "exact"},
        {"@it's.txt", "curly"},
    };
    for (const auto& [name, content] : cases)
        EXPECT_EQ(result_text(read({{"path", name}})), content) << name;
}

TEST(ReadToolDefinition, SchemaAndGuideline) {
    ReadTool tool("/");
    EXPECT_EQ(tool.label(), "read");
    EXPECT_EQ(
        to_json_text(tool.parameters()),
        R"json({"type":"object","properties":{"path":{"type":"string","description":"Path to the file to read (relative or absolute)"},"offset":{"type":"number","description":"Line number to start reading from (1-indexed)"},"limit":{"type":"number","description":"Maximum number of lines to read"}},"required":["path"],"additionalProperties":false})json");
    EXPECT_EQ(tool.prompt_guidelines(),
              std::vector<std::string>{"Use read to examine files instead of cat or sed."});
    // The arguments come back unchanged, even with a key the schema does not allow.
    const Json arguments = {{"anything", 1}};
    EXPECT_EQ(tool.prepare_arguments(arguments), arguments);
}

}  // namespace
}  // namespace moxel
