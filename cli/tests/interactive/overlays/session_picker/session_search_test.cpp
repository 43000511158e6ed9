// Searching sessions in the picker: the fuzzy score, the query language and the row layouts.
#include "cli/src/modes/interactive/overlays/session_picker/session_search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"
#include "cli/tests/interactive/plain_text.h"

namespace moxel {
namespace {

TEST(SessionSearch, FuzzyScores) {
    const struct {
        std::string_view pattern, text;
        double score;
    } cases[] = {
        {"abc", "xabc", -14.4}, {"abc", "x abc", -24.1}, {"abc", "a-b-c", -25.4},
        {"abc", "abc", -124.7}, {"", "anything", 0.0},
    };
    for (const auto& c : cases) {
        auto score = fuzzy_score(c.pattern, c.text);
        ASSERT_TRUE(score) << c.text;
        EXPECT_NEAR(*score, c.score, 1e-9) << c.text;
    }
    EXPECT_FALSE(fuzzy_score("abcd", "abc"));
    EXPECT_FALSE(fuzzy_score("ba", "ab"));
    // Characters, not bytes, count the positions.
    EXPECT_NEAR(*fuzzy_score("b", "\u00e9b"), 0.1, 1e-9);
}

SessionSearchText text_of(std::string haystack) {
    SessionSearchText text;
    text.haystack = haystack;
    text.lowered = haystack;
    for (char& c : text.lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool matches(std::string_view haystack, std::string_view query) {
    SessionSearchText text = text_of(std::string(haystack));
    return session_match_score(text, parse_search_query(query)).has_value();
}

TEST(SessionSearch, WordsPhrasesAndPatterns) {
    const struct {
        std::string_view query;
        bool found;
    } cases[] = {
        {"fix login", true},         // two fuzzy words
        {"\"fix login\"", false},    // one phrase
        {"\"FIXING   the\"", true},  // white space collapsed, case ignored
        {"\"fixing the", false},     // unclosed: the words keep the quote
        {"re:LOG[a-z]+", true},      // caseless pattern
        {"re:", false},              // nothing to compile
        {"re:[unclosed", false},     // does not compile
        {"zzz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches("id1 name we were fixing the login page /home/p", c.query), c.found)
            << c.query;
    EXPECT_TRUE(matches("say \"fixing the login", "\"fixing the"));

    const SearchQuery unclosed = parse_search_query("\"open quote here");
    ASSERT_EQ(unclosed.tokens.size(), 3u);
    EXPECT_EQ(unclosed.tokens[0].text, "\"open");
    EXPECT_FALSE(unclosed.tokens[0].phrase);
    EXPECT_EQ(parse_search_query("re:[").kind, SearchQuery::Kind::NoMatch);
}

TEST(SessionSearch, Ages) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {-5, "now"},    {59, "now"},     {60, "1m"},       {3599, "59m"},      {86399, "23h"},
        {604799, "6d"}, {2591999, "4w"}, {2592000, "1mo"}, {31535999, "12mo"}, {31536000, "1y"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(session_age_text(seconds), text) << seconds;
}

SessionSummary summary(std::string path, std::int64_t modified,
                       std::optional<std::string> parent = std::nullopt,
                       std::optional<std::string> name = std::nullopt) {
    SessionSummary s;
    s.path = path;
    s.id = path;
    s.first_message = path;
    s.modified.seconds = modified;
    s.parent_session = std::move(parent);
    s.name = std::move(name);
    return s;
}

std::vector<std::string> listed(const SessionPicker& picker) {
    std::vector<std::string> rows;
    for (const auto& row : session_picker_rows(picker).rows) {
        std::string line(row.depth * 2, ' ');
        line += row.summary->path.string();
        if (row.depth > 0) line += row.is_last ? " last" : "";
        rows.push_back(line);
    }
    return rows;
}

// The first `width` characters of a line: every character here is one column wide.
std::string first_columns(const std::string& line, std::size_t width) {
    std::string cut;
    std::size_t shown = 0;
    for (const char byte : line) {
        if ((byte & 0xc0) != 0x80 && shown++ == width) break;
        cut += byte;
    }
    return cut;
}

// The rows of the picker's window as drawn, without styles, cut at `width` as the screen cuts
// them, each without what follows its text (the count and age).
std::vector<std::string> drawn_rows(const SessionPicker& picker, std::size_t width) {
    InteractiveApp app;
    const auto lines = plain_lines(session_picker_lines(app, picker, width, 40));
    auto line = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& text) { return text.starts_with(" > "); });
    std::vector<std::string> rows;
    for (++line; line != lines.end() && !line->empty() && !line->starts_with("  ("); ++line) {
        std::string row = first_columns(*line, width);
        // The text begins after the connector (or the marker at the top level) and ends where the
        // blanks before the count begin.
        const auto connector = row.rfind("\u2500 ");
        const std::size_t text = connector == std::string::npos ? 2 : connector + 4;
        if (text < row.size()) row.resize(std::min(row.size(), row.find("  ", text)));
        rows.push_back(row);
    }
    return rows;
}

TEST(SessionPickerRows, ThreadedUnderTheSourceAndFlatWithAQuery) {
    SessionPicker picker;
    picker.sessions = {summary("/s/c", 30, "/s/a"), summary("/s/b", 20),
                       summary("/s/d", 15, "/s/a", "named child"), summary("/s/a", 10),
                       summary("/s/e", 5, "/s/c")};
    EXPECT_EQ(listed(picker),
              (std::vector<std::string>{"/s/b", "/s/a", "  /s/c", "    /s/e last", "  /s/d last"}));
    EXPECT_EQ(drawn_rows(picker, 60),
              (std::vector<std::string>{"› /s/b", "  /s/a", "     ├─ /s/c", "     │  └─ /s/e",
                                        "     └─ named child"}));

    picker.sort = SessionSort::Recent;
    EXPECT_EQ(listed(picker), (std::vector<std::string>{"/s/c", "/s/b", "/s/d", "/s/a", "/s/e"}));

    // A named child whose parent is unnamed stands on its own.
    picker.sort = SessionSort::Threaded;
    picker.named_only = true;
    EXPECT_EQ(listed(picker), (std::vector<std::string>{"/s/d"}));
}

// A thread that forks at every level, 300 deep: the rows around its deepest session are gutter
// to the screen's edge (only the gutter columns that reach it are drawn), and the lines still show
// which threads go on below them.
TEST(SessionPickerRows, ThreadsDeeperThanTheWidthAreCutThere) {
    SessionPicker picker;
    std::string parent = "/s/q0";
    picker.sessions.push_back(summary(parent, 0));
    for (int level = 1; level <= 300; ++level) {
        // The next session is the newer: the thread's path is listed first at each fork.
        const std::string number = std::to_string(level);
        picker.sessions.push_back(summary("/s/side" + number, 2 * level, parent));
        const std::string next = "/s/q" + number;
        picker.sessions.push_back(summary(next, 2 * level + 1, parent));
        parent = next;
    }
    std::reverse(picker.sessions.begin(), picker.sessions.end());  // newest first, as listed
    const auto bars = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "\u2502  ";
        return text;
    };
    // The list's rows as drawn, each cut at the width, without the parsing of drawn_rows: these
    // rows may be gutters only.
    const auto list_rows = [](const SessionPicker& shown, std::size_t width) {
        InteractiveApp app;
        const auto lines = plain_lines(session_picker_lines(app, shown, width, 40));
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& text) { return text.starts_with(" > "); });
        std::vector<std::string> rows;
        for (++line; line != lines.end() && !line->empty() && !line->starts_with("  ("); ++line)
            rows.push_back(first_columns(*line, width));
        return rows;
    };
    picker.selected = 300;  // the deepest session, /s/q300, at the bottom of the window
    std::vector<std::string> rows = list_rows(picker, 40);
    ASSERT_EQ(rows.size(), 10u);
    for (std::size_t row = 0; row < rows.size(); ++row)
        EXPECT_EQ(rows[row], first_columns((row == 9 ? "\u203a " : "  ") + ("   " + bars(20)), 40))
            << row;
    // At the bottom, the side sessions of the first levels.
    picker.selected = 600;
    rows = list_rows(picker, 40);
    ASSERT_EQ(rows.size(), 10u);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::size_t level = 10 - row;
        const std::string start =
            first_columns((level == 1 ? "\u203a " : "  ") + ("   " + bars(level - 1)) +
                              "\u2514\u2500 /s/side" + std::to_string(level),
                          40);
        EXPECT_TRUE(rows[row].starts_with(start)) << rows[row] << "\n" << start;
    }
}

TEST(SessionPickerRows, ParentLinksThatLoopStillListEverySession) {
    SessionPicker picker;
    picker.sessions = {summary("/s/a", 20, "/s/b"), summary("/s/b", 10, "/s/a"),
                       summary("/s/c", 5, "/s/c")};
    EXPECT_EQ(listed(picker).size(), 3u);
}

}  // namespace
}  // namespace moxel
