/*
 * Checks how over-long text is cut to a number of lines and to 51200 bytes. Table tests feed the
 * size, line and head helpers inputs that lie at or just beyond a limit. The tail tests share a
 * fixture that points TMPDIR at a temporary directory, because that cut also saves the whole text
 * to a file there and names it in a closing notice. The last test fixes the JSON form of the
 * record that describes a cut.
 */
#include "tools/src/truncate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

// Each line ends in a newline, the last one too. 3000 such lines are 28893 bytes, so in these
// tests only the line limit can cut them.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(FormatSize, UnitBoundaries) {
    // The unit follows from the byte count before rounding, so 1048575 still shows as 1024.0KB and
    // not 1.0MB. Exact ties go to the even digit: 1280 / 1024 = 1.25 gives 1.2, while 1792 / 1024
    // = 1.75 gives 1.8.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1280, "1.2KB"},
        {1536, "1.5KB"},
        {1792, "1.8KB"},
        {51200, "50.0KB"},
        {60000, "58.6KB"},
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {5 * 1048576 + 524288, "5.5MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

// The blank line between text and notice depends on the text alone: an empty text gets no
// separator, an empty notice still leaves one behind.
TEST(JoinWithNotice, EmptySidesAreKeptAsTheyCome) {
    EXPECT_EQ(join_with_notice("", "note"), "note");
    EXPECT_EQ(join_with_notice("text", ""), "text\n\n");
    EXPECT_EQ(join_with_notice("text", "note"), "text\n\nnote");
}

TEST(TruncateLine, CutsAtCharactersAndDropsLineEnds) {
    struct Case {
        std::string input;
        std::string text;
        bool shortened;
    };
    // One character of two bytes. 500 of them are 1000 bytes and must pass uncut, which shows that
    // the limit counts characters and not bytes.
    std::string e_acute = "\xC3\xA9";
    std::string five_hundred_accents;
    for (int i = 0; i < 500; ++i) five_hundred_accents += e_acute;
    // The line-end rows fit one order: trailing \n bytes go first, then trailing \r bytes. So
    // "abc\r\r\n\n" loses all four, while "abc\n\r" loses only the \r and keeps the \n before it.
    // An invalid byte becomes U+FFFD without counting as shortened. Its literal is split because
    // "\xFFb" would be read as one longer hex escape.
    const Case cases[] = {
        {std::string(501, 'a'), std::string(500, 'a') + "... [truncated]", true},
        {std::string(500, 'a'), std::string(500, 'a'), false},
        {"abc\r\n", "abc", false},
        {"abc\n\r", "abc\n", false},
        {"abc\r\r\n\n", "abc", false},
        {five_hundred_accents + e_acute, five_hundred_accents + "... [truncated]", true},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         false},
    };
    for (const auto& c : cases) {
        auto line = truncate_line(c.input);
        EXPECT_EQ(line.text, c.text) << c.input.substr(0, 20);
        EXPECT_EQ(line.shortened, c.shortened) << c.input.substr(0, 20);
    }
}

TEST(TruncateHead, Table) {
    struct Case {
        std::string name;
        std::string text;
        std::uint64_t max_lines;
        std::string content;
        TruncatedBy by;
        std::uint64_t total_lines;
        std::uint64_t output_lines;
        // Has a default so that only the row with an over-long first line needs to name it.
        bool first_line_exceeds = false;
    };
    // A last line without a newline counts as a line, and a kept line's newline counts towards the
    // bytes. A first line of 51200 bytes plus its newline is 51201 and is left out, yet it is not
    // flagged as exceeding the limit; 51201 bytes before the newline are. With two lines of 30000
    // bytes, the first takes 30001 and the second would reach 60001, so only the first stays.
    const Case cases[] = {
        {"empty", "", 2000, "", TruncatedBy::None, 0, 0},
        {"limit on lines", "a\nb\nc", 2, "a\nb\n", TruncatedBy::Lines, 3, 2},
        {"limit only tested for a further line", "a\nb\n", 2, "a\nb\n", TruncatedBy::None, 2, 2},
        {"no final newline kept whole", "a\nb", 2000, "a\nb", TruncatedBy::None, 2, 2},
        {"limit zero", "a", 0, "", TruncatedBy::Lines, 1, 0},
        {"first line too long", std::string(51201, 'x') + "\nb", 2000, "", TruncatedBy::Bytes, 2, 0,
         true},
        {"first line fits only without its newline", std::string(51200, 'x') + "\nb", 2000, "",
         TruncatedBy::Bytes, 2, 0},
        {"bytes stop at a whole line", std::string(30000, 'x') + "\n" + std::string(30000, 'y'),
         2000, std::string(30000, 'x') + "\n", TruncatedBy::Bytes, 2, 1},
        {"2000 lines", numbered_lines(2000), 2000, numbered_lines(2000), TruncatedBy::None, 2000,
         2000},
        {"2001 lines", numbered_lines(2001), 2000, numbered_lines(2000), TruncatedBy::Lines, 2001,
         2000},
        {"no line limit", numbered_lines(3000), NO_LINE_LIMIT, numbered_lines(3000),
         TruncatedBy::None, 3000, 3000},
    };
    for (const auto& c : cases) {
        auto result = truncate_head(c.text, c.max_lines);
        EXPECT_EQ(result.content, c.content) << c.name;
        const Truncation& cut = result.truncation;
        EXPECT_EQ(cut.truncated_by, c.by) << c.name;
        EXPECT_EQ(cut.truncated, c.by != TruncatedBy::None) << c.name;
        EXPECT_EQ(cut.total_lines, c.total_lines) << c.name;
        EXPECT_EQ(cut.output_lines, c.output_lines) << c.name;
        EXPECT_EQ(cut.first_line_exceeds_limit, c.first_line_exceeds) << c.name;
        EXPECT_FALSE(cut.last_line_partial) << c.name;
        EXPECT_EQ(cut.max_lines, c.max_lines) << c.name;
        EXPECT_EQ(cut.max_bytes, 51200u) << c.name;
    }
}

// The directory is declared before the environment, so it is built first and destroyed last, and
// TMPDIR names an existing directory for as long as env_ lives.
class TruncateTail : public ::testing::Test {
  protected:
    TruncateTail() { env_.set("TMPDIR", dir_.path().string()); }

    testing::TempDir dir_;
    testing::ScopedEnv env_;
};

TEST_F(TruncateTail, SmallTextIsUntouchedAndNotSaved) {
    auto result = truncate_tail_and_save(numbered_lines(2000));
    EXPECT_EQ(result.content, numbered_lines(2000));
    EXPECT_FALSE(result.truncation.truncated);
    EXPECT_EQ(result.truncation.truncated_by, TruncatedBy::None);
    EXPECT_EQ(result.truncation.output_lines, 2000u);
    EXPECT_FALSE(result.full_output_path);
    // An empty directory shows that no file was made, not merely that no path was reported.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(TruncateTail, LineLimitKeepsTheLastLinesAndSavesTheWhole) {
    std::string text = numbered_lines(2001);
    auto result = truncate_tail_and_save(text);
    ASSERT_TRUE(result.full_output_path);
    const std::string& path = *result.full_output_path;
    std::string expected = numbered_lines(2001).substr(std::string("line 1\n").size());
    expected.pop_back();
    EXPECT_EQ(result.content,
              expected + "\n\n[Showing lines 2-2001 of 2001. Full output: " + path + "]");
    EXPECT_EQ(result.truncation.truncated_by, TruncatedBy::Lines);
    EXPECT_EQ(result.truncation.output_lines, 2000u);
    EXPECT_EQ(result.truncation.total_lines, 2001u);

    std::filesystem::path saved(path);
    EXPECT_EQ(saved.parent_path(), dir_.path());
    std::string name = saved.filename().string();
    // Has to stop the test on a mismatch, as substr throws when its start lies past the end. The
    // prefix takes positions 0 to 10, the six varying characters 11 to 16, and ".log" starts at
    // 17.
    ASSERT_EQ(name.size(), std::string("moxel-bash-XXXXXX.log").size());
    EXPECT_EQ(name.substr(0, 11), "moxel-bash-");
    EXPECT_EQ(name.substr(17), ".log");
    for (char c : name.substr(11, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The saved output may be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(file_text(path), text);
}

TEST_F(TruncateTail, TextOverTheByteLimitWhoseLinesFitIsCutByLines) {
    // 51201 bytes with the final newline; the joined lines are 51200 bytes.
    std::string text = std::string(25599, 'a') + "\n" + std::string(25600, 'b') + "\n";
    ASSERT_EQ(text.size(), 51201u);
    auto result = truncate_tail_and_save(text);
    ASSERT_TRUE(result.full_output_path);
    EXPECT_EQ(result.truncation.truncated_by, TruncatedBy::Lines);
    EXPECT_EQ(result.truncation.output_lines, 2u);
    EXPECT_EQ(result.content, text.substr(0, 51200) + "\n\n[Showing lines 1-2 of 2. Full output: " +
                                  *result.full_output_path + "]");
}

TEST_F(TruncateTail, ByteLimitStopsAtAWholeLine) {
    std::string text;
    // Neighbouring lines use different letters, so a cut that is off by one line changes the
    // content.
    for (int i = 0; i < 100; ++i) text += std::string(999, 'a' + i % 26) + "\n";
    auto result = truncate_tail_and_save(text);
    ASSERT_TRUE(result.full_output_path);
    EXPECT_EQ(result.truncation.truncated_by, TruncatedBy::Bytes);
    // A 52nd line would make 51999 bytes, over 51200. The 51 kept lines are numbers 50 to 100 and
    // start at byte 49 * 1000.
    EXPECT_EQ(result.truncation.output_lines, 51u);  // 51 * 1000 - 1 bytes
    EXPECT_EQ(result.content, text.substr(49 * 1000, 51 * 1000 - 1) +
                                  "\n\n[Showing lines 50-100 of 100 (50.0KB limit). Full output: " +
                                  *result.full_output_path + "]");
}

TEST_F(TruncateTail, OneLongLineKeepsItsEndOnACharacterBoundary) {
    // 20000 three-byte characters: the cut position falls inside one of them.
    std::string line;
    for (int i = 0; i < 20000; ++i) line += "\xE2\x82\xAC";
    auto result = truncate_tail_and_save(line);
    ASSERT_TRUE(result.full_output_path);
    const Truncation& cut = result.truncation;
    EXPECT_TRUE(cut.last_line_partial);
    EXPECT_EQ(cut.truncated_by, TruncatedBy::Bytes);
    EXPECT_EQ(cut.output_lines, 1u);
    // The line is 60000 bytes, so a plain cut would start at 60000 - 51200 = 8800, one byte into a
    // character that starts at 8799. The start moves on to 8802, which leaves 51198 bytes, or
    // 17066 whole characters.
    std::string kept = line.substr(60000 - 51198);
    EXPECT_EQ(result.content,
              kept + "\n\n[Showing last 50.0KB of line 1 (line is 58.6KB). Full output: " +
                  *result.full_output_path + "]");
}

// TMPDIR names a plain file here, so nothing can be created inside it. The text is still cut to
// its last 2000 lines, but without a path there is no notice.
TEST_F(TruncateTail, UnwritableDirectoryDropsOnlyTheNotice) {
    auto not_a_directory = dir_.write("plain-file", "");
    env_.set("TMPDIR", not_a_directory.string());
    auto result = truncate_tail_and_save(numbered_lines(2001));
    EXPECT_FALSE(result.full_output_path);
    EXPECT_TRUE(result.truncation.truncated);
    std::string expected = numbered_lines(2001).substr(std::string("line 1\n").size());
    expected.pop_back();
    EXPECT_EQ(result.content, expected);
}

TEST_F(TruncateTail, RelativeDirectoryIsTakenFromTheCurrentDirectory) {
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    env_.set("TMPDIR", "sub");
    dir_.mkdir("sub");
    auto result = truncate_tail_and_save(numbered_lines(2001));
    // The current directory belongs to the whole process, and a failing ASSERT returns at once, so
    // it is put back before the first check.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(result.full_output_path);
    // The reported path is absolute although TMPDIR was relative, so it stays usable after a
    // change of directory.
    EXPECT_EQ(std::filesystem::path(*result.full_output_path).parent_path(), dir_.path() / "sub");
}

// Comparing the text rather than the parsed value also fixes the key order. The unlimited line
// count is written out as the largest 64-bit number, 2^64 - 1, and a default record carries the
// limits 2000 and 51200.
TEST(TruncationJson, KeysInOrderAndNoneAsNull) {
    Truncation cut;
    cut.truncated = true;
    cut.truncated_by = TruncatedBy::Lines;
    cut.total_lines = 3;
    cut.output_lines = 2;
    cut.max_lines = NO_LINE_LIMIT;
    EXPECT_EQ(to_json_text(serialize_truncation(cut)),
              R"({"truncated":true,"truncatedBy":"lines","totalLines":3,"outputLines":2,)"
              R"("firstLineExceedsLimit":false,"lastLinePartial":false,)"
              R"("maxLines":18446744073709551615,"maxBytes":51200})");
    EXPECT_EQ(
        to_json_text(truncation_to_value(Truncation{})),
        R"({"truncated":false,"truncatedBy":null,"totalLines":0,"outputLines":0,)"
        R"("firstLineExceedsLimit":false,"lastLinePartial":false,"maxLines":2000,"maxBytes":51200})");
    cut.truncated_by = TruncatedBy::Bytes;
    EXPECT_EQ(serialize_truncation(cut)["truncatedBy"], "bytes");
}

}  // namespace
}  // namespace moxel
