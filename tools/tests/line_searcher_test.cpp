#include "tools/src/line_searcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tools/src/required_literal.h"

namespace moxel {
using namespace std::string_literals;
namespace {

std::vector<std::string> search_with(std::string_view content, std::string_view pattern,
                                     std::size_t context, std::uint64_t limit,
                                     std::string required) {
    auto regex = Regex::compile(pattern, {.multiline = true});
    EXPECT_TRUE(regex) << pattern;
    LineSearcher searcher(*regex, context, limit, std::move(required));
    std::vector<LineEntry> entries;
    auto searched = searcher.search_text(content, entries);
    EXPECT_TRUE(searched);
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        lines.push_back(std::to_string(entry.number) + (entry.is_match ? ":" : "-") + entry.text);
    }
    return lines;
}

// Entries as "n:text" for matches and "n-text" for context. Where the pattern has a required
// literal, the search that skips to it must find the same.
std::vector<std::string> search(std::string_view content, std::string_view pattern,
                                std::size_t context = 0, std::uint64_t limit = 100) {
    std::vector<std::string> lines = search_with(content, pattern, context, limit, {});
    if (std::string required = required_literal(pattern); !required.empty()) {
        EXPECT_EQ(search_with(content, pattern, context, limit, required), lines)
            << pattern << " / " << required;
    }
    return lines;
}

std::string numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

using Lines = std::vector<std::string>;

TEST(LineSearcher, MatchesAndContext) {
    std::string ten = numbered(10);
    EXPECT_EQ(search(ten, "nothing"), Lines{});
    EXPECT_EQ(search(ten, "line [35]$"), (Lines{"3:line 3", "5:line 5"}));
    // Overlapping context is reported once.
    EXPECT_EQ(search(ten, "line [35]$", 1),
              (Lines{"2-line 2", "3:line 3", "4-line 4", "5:line 5", "6-line 6"}));
    // Groups apart follow each other without a separator.
    EXPECT_EQ(search(ten, "line [28]$", 1),
              (Lines{"1-line 1", "2:line 2", "3-line 3", "7-line 7", "8:line 8", "9-line 9"}));
    // Context stops at the file's edges.
    EXPECT_EQ(search(ten, "line (1|10)$", 2),
              (Lines{"1:line 1", "2-line 2", "3-line 3", "8-line 8", "9-line 9", "10:line 10"}));
    // A match inside the after-context is a match and starts its own context.
    EXPECT_EQ(search(ten, "line [34]$", 1),
              (Lines{"2-line 2", "3:line 3", "4:line 4", "5-line 5"}));
    // The per-file limit stops at once, without context after the last match.
    EXPECT_EQ(search(ten, "line", 1, 2), (Lines{"1:line 1", "2:line 2"}));
    EXPECT_EQ(search(ten, "line [58]$", 2, 1), (Lines{"3-line 3", "4-line 4", "5:line 5"}));
}

TEST(LineSearcher, EachLineIsMatchedOnItsOwn) {
    EXPECT_EQ(search("a\nb\n", "a\\sb"), Lines{});
    EXPECT_EQ(search("a\nb\na b\n", "a\\sb"), Lines{"3:a b"});
    EXPECT_EQ(search("a\nb", "a\\n?b"), Lines{});
    EXPECT_EQ(search("x\ny\nxy\n", "(?<=x)y"), Lines{"3:xy"});
    EXPECT_EQ(search("ab\nb\n", "^b$"), Lines{"2:b"});
    EXPECT_EQ(search("one\ntwo", "two\\z"), Lines{"2:two"});
    EXPECT_EQ(search("one\ntwo\n", "^$"), Lines{});
    EXPECT_EQ(search("one\n\ntwo\n", "^$"), Lines{"2:"});
    EXPECT_EQ(search("last line without newline", "newline$"),
              Lines{"1:last line without newline"});
    EXPECT_EQ(search("crlf\r\nnext\r\n", "crlf"), Lines{"1:crlf"});
    EXPECT_EQ(search("", ""), Lines{});
    EXPECT_EQ(search("\n", ""), Lines{"1:"});
}

TEST(LineSearcher, PatternsMatchedLineByLineKeepTheirContext) {
    // Constructs that can see past a line's edges are matched one line at a time; that path
    // reports the context before a match just as the block path does.
    const std::string five = "one\ntwo\nthree foo\nfour\nfive\n";
    const Lines around_three = {"2-two", "3:three foo", "4-four"};
    for (const char* pattern :
         {"foo(?=$)", "foo(?!x)", "(?<=three )foo", "(?<!x)foo", "(?<word>foo)", "(*UCP)foo",
          "(?*three)", "\\Athree", "foo\\z", "foo\\Z", "\\Gthree"}) {
        ASSERT_TRUE(LineSearcher::needs_single_lines(pattern)) << pattern;
        EXPECT_EQ(search(five, pattern, 1), around_three) << pattern;
    }
    // Two lines of context, a match right after another's context, and the first line.
    EXPECT_EQ(search(five, "(?=t)t", 2),
              (Lines{"1-one", "2:two", "3:three foo", "4-four", "5-five"}));
    EXPECT_EQ(search(five, "^f(?=i)", 2), (Lines{"3-three foo", "4-four", "5:five"}));
    EXPECT_EQ(search(five, "\\Aone", 3), (Lines{"1:one", "2-two", "3-three foo", "4-four"}));
}

TEST(LineSearcher, RawBytesAndByteOrderMarks) {
    EXPECT_EQ(search("\xEF\xBB\xBF"
                     "first\nsecond\n",
                     "^first"),
              Lines{"1:first"});
    EXPECT_EQ(search("bad \xFF byte\nfine\n", "byte|fine"),
              (Lines{"1:bad \xEF\xBF\xBD byte", "2:fine"}));
    EXPECT_EQ(search("nul\0inside\n"s, "inside"), Lines{"1:nul" + std::string(1, '\0') + "inside"});

    std::string little = "\xFF\xFE";
    std::string big = "\xFE\xFF";
    for (char16_t unit : std::u16string(u"h\u00e9llo\nw\U0001F600rld\n")) {
        little += static_cast<char>(unit & 0xFF);
        little += static_cast<char>(unit >> 8);
        big += static_cast<char>(unit >> 8);
        big += static_cast<char>(unit & 0xFF);
    }
    EXPECT_EQ(search(little, "h\\wllo"), Lines{"1:h\u00e9llo"});
    EXPECT_EQ(search(big, "w.rld"), Lines{"2:w\U0001F600rld"});
}

TEST(LineSearcher, Utf16DecoderAcrossChunks) {
    std::string out;
    Utf16Decoder decoder;
    // "é" then a surrogate pair split over three chunks, then a lone low surrogate.
    decoder.decode(std::string("\xE9", 1), out);
    decoder.decode(std::string("\x00\x3D", 2), out);
    decoder.decode(std::string("\xD8\x00", 2), out);
    decoder.decode(std::string("\xDE\x00\xDC", 3), out);
    decoder.finish(out);
    EXPECT_EQ(out, "\u00e9\U0001F600\uFFFD");
}

TEST(LineSearcher, LargeFilesKeepLineNumbersAndContext) {
    testing::TempDir temp;
    std::string big = numbered(200000);
    std::string long_line(3 * 1024 * 1024, 'x');
    big += long_line + "needle\n" + "after\n";
    auto path = temp.write("big.txt", big);
    auto regex = Regex::compile("^line (1|99999|150000)$|needle", {.multiline = true});
    ASSERT_TRUE(regex);
    LineSearcher searcher(*regex, 1, 100);
    std::vector<LineEntry> entries;
    ASSERT_TRUE(searcher.search_file(path.c_str(), entries));
    std::vector<std::string> got;
    for (const auto& entry : entries)
        got.push_back(std::to_string(entry.number) + (entry.is_match ? ":" : "-") +
                      entry.text.substr(0, 12));
    EXPECT_EQ(got, (Lines{"1:line 1", "2-line 2", "99998-line 99998", "99999:line 99999",
                          "100000-line 100000", "149999-line 149999", "150000:line 150000",
                          "150001-line 150001", "200000-line 200000", "200001:xxxxxxxxxxxx",
                          "200002-after"}));
    EXPECT_TRUE(entries[9].shortened);

    // Matched line by line, the lines before a match deep in the file are still at hand.
    auto single = Regex::compile("^line 150000\\z", {.multiline = true});
    ASSERT_TRUE(single);
    LineSearcher line_by_line(*single, 2, 100);
    ASSERT_TRUE(line_by_line.search_file(path.c_str(), entries));
    got.clear();
    for (const auto& entry : entries)
        got.push_back(std::to_string(entry.number) + (entry.is_match ? ":" : "-") + entry.text);
    EXPECT_EQ(got, (Lines{"149998-line 149998", "149999-line 149999", "150000:line 150000",
                          "150001-line 150001", "150002-line 150002"}));

    // A file that cannot be opened gives nothing.
    ASSERT_TRUE(searcher.search_file((temp.path() / "missing").c_str(), entries));
    EXPECT_TRUE(entries.empty());
}

TEST(LineSearcher, EngineLimitIsAnError) {
    auto regex = Regex::compile("(a+)+$", {.multiline = true});
    ASSERT_TRUE(regex);
    LineSearcher searcher(*regex, 0, 100);
    std::vector<LineEntry> entries;
    auto searched = searcher.search_text(std::string(40, 'a') + "b\n", entries);
    ASSERT_FALSE(searched);
    EXPECT_NE(searched.error().find("limit"), std::string::npos) << searched.error();
}

}  // namespace
}  // namespace moxel
