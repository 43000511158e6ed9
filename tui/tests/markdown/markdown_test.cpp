/*
 * Renders small markdown texts and compares the resulting terminal lines one by one. marker_theme
 * gives each token a palette index by its place in token_tags, and tags walks the same table to
 * turn the colour sequences back into names, so the two must keep counting alike. Most tests pass
 * tables of cases through expect_cases and rendered; those about widths measure the raw lines with
 * visible_width instead. The last ones use generated or growing input to check limits on output
 * size and independence from the bytes after a view.
 */
#include "tui/src/markdown/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/src/ansi.h"

namespace moxel {
namespace {

// A theme whose tokens are distinct palette indexes, so the output reads back as tags.
const std::pair<std::string_view, std::string_view> token_tags[] = {
    {"mdHeading", "<h>"},   {"mdCode", "<c>"},       {"mdCodeBlock", "<cb>"}, {"mdQuote", "<q>"},
    {"mdList", "<li>"},     {"mdLink", "<a>"},       {"mdHr", "<hr>"},        {"border", "<bd>"},
    {"synKeyword", "<kw>"}, {"synFunction", "<fn>"},
};

// Indexes start at 1 and follow the table's order, which is the numbering that tags relies on.
Theme marker_theme() {
    Theme theme;
    std::uint8_t index = 1;
    for (const auto& [token, tag] : token_tags) {
        theme.colors.emplace(std::string(token), ThemeColor::palette(index++));
    }
    return theme;
}

// A reset becomes "|", the same sign as a pipe in the text, so expected lines need careful
// reading: "<cb>| a |||" is the text "| a |" followed by two resets.
std::string tags(std::string text) {
    std::vector<std::pair<std::string, std::string>> names = {
        {"\x1b[1m", "<B>"}, {"\x1b[3m", "<I>"}, {"\x1b[9m", "<S>"}, {"\x1b[0m", "|"}};
    std::uint8_t index = 1;
    for (const auto& [token, tag] : token_tags) {
        // std::to_string promotes the small integer to int, so the sequence holds decimal digits
        // and not a raw character.
        names.emplace_back("\x1b[38;5;" + std::to_string(index++) + "m", std::string(tag));
    }
    for (const auto& [from, to] : names) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

std::vector<std::string> rendered(std::string_view markdown, std::size_t width) {
    std::vector<std::string> lines = render_markdown(markdown, width, marker_theme());
    for (std::string& line : lines) line = tags(std::move(line));
    return lines;
}

using Lines = std::vector<std::string>;

// The name appears only in failure output. The lines are compared as a whole list, so a missing or
// extra blank line fails the case as well.
struct Case {
    std::string_view name;
    std::string_view markdown;
    std::size_t width;
    Lines lines;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(rendered(c.markdown, c.width), c.lines) << c.name;
    }
}

// In the code case a width of 10 leaves 6 columns inside the frame, after two borders and a blank
// on each side. The text "code" fills 4 of them, so 2 columns of padding and the blank margin make
// the three blanks before the right border.
TEST(Markdown, BlocksAreSeparatedByOneBlankLineAndNoneAtTheEnd) {
    expect_cases({
        {"empty", "", 20, {}},
        {"blank only", "  \n\n", 20, {}},
        {"two paragraphs", "one\n\ntwo", 20, {"one", "", "two"}},
        {"ends with a list", "- a\n- b\n", 20, {"<li>- |a", "<li>- |b"}},
        {"ends with code",
         "text\n\n```\ncode\n```\n",
         10,
         {"text", "", "<bd>┌────────┐|", "<bd>│| <cb>code||   <bd>│|", "<bd>└────────┘|"}},
        {"thematic break", "a\n\n***\n\nb", 3, {"a", "", "<hr>───|", "", "b"}},
        {"raw html joins the next block", "<div>\n\npara", 20, {"<div>", "para"}},
        {"raw html at the end is dropped", "para\n\n<br>\n", 20, {"para"}},
    });
}

// A reset clears every attribute at once, so text after a nested style has to open its own again.
// After the code span in the heading, bold is reopened for " c" but the heading colour is not.
// Likewise the two bold words on either side of a line break are styled separately, with the
// joining blank outside both. A zero character reference becomes U+FFFD, and an unknown entity
// stays as written.
TEST(Markdown, InlineStylesAndReferences) {
    expect_cases({
        {"heading", "# T", 20, {"<h># <B>T||"}},
        {"heading loses its colour after a code span",
         "## a `b` c",
         30,
         {"<h>## <B>a |<c>b|<B> c||"}},
        {"attributes in a fixed order",
         "***a*** ~~s~~ **x\ny**",
         30,
         {"<B><I>a| <S>s| <B>x| <B>y|"}},
        {"code span joins its lines", "`x\ny`", 20, {"<c>x y|"}},
        {"link", "[t](d)", 20, {"<a>t| (d)"}},
        {"autolink shows the address twice", "<http://x.y>", 40, {"<a>http://x.y| (http://x.y)"}},
        {"image", "![a](b.png)", 20, {"[image: a]"}},
        {"entities", "a &amp; &#65; &#x42; &#0; &nosuch;", 40, {"a & A B \xEF\xBF\xBD &nosuch;"}},
        {"hard break", "a  \nb", 20, {"a", "b"}},
    });
}

// Only the first number of an ordered list counts: 3, 4, 9 is drawn as 3, 4, 5. In the
// continuation case "- aaa" takes 5 columns and " bbb" would make 9 of 8, so it wraps, and the new
// line gets no indent. Quotes do repeat their bars on wrapped lines: at width 6 a bar and its
// blank leave 4 columns, too few for "aa bb". The blank line between quoted paragraphs has no
// bars.
TEST(Markdown, ListsAndQuotes) {
    expect_cases({
        {"nested list is indented",
         "- a\n  - b\n    - c\n- d",
         20,
         {"<li>- |a", "  <li>- |b", "    <li>- |c", "<li>- |d"}},
        {"ordered list keeps its start",
         "3. a\n4. b\n9. c",
         20,
         {"<li>3. |a", "<li>4. |b", "<li>5. |c"}},
        {"continuation starts at column 0", "- aaa bbb ccc", 8, {"<li>- |aaa", "bbb ccc"}},
        {"task marks are text", "- [ ] x", 20, {"<li>- |[ ] x"}},
        {"loose list has no blank lines inside",
         "- a\n\n- b\n\nafter",
         20,
         {"<li>- |a", "<li>- |b", "", "after"}},
        {"nested quotes", "> > a\n> >\n> > b", 20, {"<q>│| <q>│| a", "", "<q>│| <q>│| b"}},
        {"quote wraps inside its bars", "> aa bb", 6, {"<q>│| aa", "<q>│| bb"}},
        {"code block of a tight item follows its text",
         "1. Step one\n   ```\n   x\n   ```\n2. Step two",
         14,
         {"<li>1. |Step one", "<bd>┌────────────┐|", "<bd>│| <cb>x||          <bd>│|",
          "<bd>└────────────┘|", "<li>2. |Step two"}},
        {"rule of a tight item follows its text",
         "- item\n  ***\n- next",
         10,
         {"<li>- |item", "<hr>──────────|", "<li>- |next"}},
    });
}

// The frame and its margins take 4 columns, so width 8 cuts the ten letters into abcd, efgh and
// ij. Lines are cut before they are highlighted: foo is a function because its piece "foo(" still
// holds the parenthesis. At width 0 text and code still advance by one character a line, so
// rendering ends.
TEST(Markdown, CodeBlocks) {
    expect_cases({
        {"long line continues framed",
         "```\nabcdefghij\n```",
         8,
         {"<bd>┌──────┐|", "<bd>│| <cb>abcd|| <bd>│|", "<bd>│| <cb>efgh|| <bd>│|",
          "<bd>│| <cb>ij||   <bd>│|", "<bd>└──────┘|"}},
        {"each piece highlighted on its own",
         "```rust\nfoo(bar)\n```",
         8,
         {"<bd>┌──────┐|", "<bd>│| <fn>foo|<cb>(|| <bd>│|", "<bd>│| <cb>bar|<cb>)|| <bd>│|",
          "<bd>└──────┘|"}},
        {"indented block is plain",
         "    fn x\n",
         12,
         {"<bd>┌──────────┐|", "<bd>│| <cb>fn x||     <bd>│|", "<bd>└──────────┘|"}},
        {"empty block", "```\n```", 6, {"<bd>┌────┐|", "<bd>└────┘|"}},
        {"width 0",
         "ab\n\n---\n\n```\nxy\n```",
         0,
         {"a", "b", "", "<hr>|", "", "<bd>┌─┐|", "<bd>│| <cb>x|| <bd>│|", "<bd>│| <cb>y|| <bd>│|",
          "<bd>└─┘|"}},
    });
}

// A terminal would act on these bytes, so they are drawn as visible symbols: ESC as ␛, BEL as ␇,
// DEL as ␡, and the C1 control U+009B as U+FFFD. The entity case shows that the replacement must
// also cover characters decoded from references, since &#27; is harmless text until then. Some
// literals are split in two because a hex escape would otherwise swallow the digits or the letter
// b that follow it.
TEST(Markdown, ControlCharactersAreShownNotSent) {
    expect_cases({
        {"text",
         "a\x1b]52;c;eA==\x07"
         "b\x7f",
         40,
         {"a␛]52;c;eA==␇b␡"}},
        {"entity", "x&#27;[2Jy", 40, {"x␛[2Jy"}},
        {"c1 control",
         "a\xC2\x9B"
         "31mb",
         40,
         {"a\xEF\xBF\xBD"
          "31mb"}},
        {"inline code", "`\x1b[2J`", 40, {"<c>␛[2J|"}},
        {"link destination",
         "[t](<a\x1b"
         "b>)",
         40,
         {"<a>t| (a␛b)"}},
        {"code block expands tabs to stops of 8",
         "```\n\x1b\tx\n```",
         10,
         {"<bd>┌────────┐|", "<bd>│| <cb>␛     || <bd>│|", "<bd>│| <cb>  x||    <bd>│|",
          "<bd>└────────┘|"}},
    });
}

TEST(Markdown, FencedRustBlockFillsTheWidth) {
    for (const std::string_view info : {"rust", "RUST", "rs extra words"}) {
        const std::string markdown = "```" + std::string(info) + "\nlet x = 1;\n```";
        // At width 5 the line continues on ten framed lines of one column each.
        for (const auto& [width, count] : {std::pair{5, 12}, std::pair{14, 3}, std::pair{40, 3}}) {
            const Lines lines = render_markdown(markdown, width, marker_theme());
            // "let x = 1;" has 10 characters and the frame takes 4 columns, so 14 is the narrowest
            // width that holds it on one line: 3 lines with the two borders.
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(count)) << info << " " << width;
            for (const std::string& line : lines) {
                EXPECT_EQ(visible_width(line), static_cast<std::size_t>(width)) << line;
            }
        }
        // Width 40 keeps the line whole, since a keyword cut into pieces could not be recognised.
        // Index 1 is the code line below the top border.
        const Lines tagged = rendered(markdown, 40);
        EXPECT_NE(tagged[1].find("<kw>let|"), std::string::npos) << tagged[1];
    }
}

// Borders and cell margins are taken off first and the columns share the rest. At width 12 two
// columns lose 7, and the 5 left give each 2, so the table ends up 11 wide. At width 22 three
// columns of 9, 5 and 6 share 12 and get 5, 3 and 3, each share rounded down. A wide character
// counts as two, so "日…" fills its 3 columns. No column falls below one, so at width 3 the table
// is 9 wide and runs over.
TEST(Markdown, Tables) {
    expect_cases({
        {"aligned columns",
         "| a | b | c |\n|:-:|--:|:--|\n| 123 | 22 | **xyz** |",
         40,
         {"<bd>┌─────┬────┬─────┐|", "<bd>│| <h> a | <bd>│| <h> b| <bd>│| <h>c  | <bd>│|",
          "<bd>├─────┼────┼─────┤|", "<bd>│| 123 <bd>│| 22 <bd>│| <B>xyz| <bd>│|",
          "<bd>└─────┴────┴─────┘|"}},
        {"columns shrink and cells are cut",
         "| aaaaaaaaaa | bbbbbbbbbb |\n|---|---|\n| x | y |",
         12,
         {"<bd>┌────┬────┐|", "<bd>│| <h>a…| <bd>│| <h>b…| <bd>│|", "<bd>├────┼────┤|",
          "<bd>│| x  <bd>│| y  <bd>│|", "<bd>└────┴────┘|"}},
        // A cut cell ends in "…": a number must not pass for a shorter one.
        {"a cut cell ends in an ellipsis, wide characters and styles included",
         "| alpha | 22222 | 日本語 |\n|---|---|---|\n| **bold text** | 1 | x |",
         22,
         {"<bd>┌───────┬─────┬─────┐|", "<bd>│| <h>alpha| <bd>│| <h>22…| <bd>│| <h>日…| <bd>│|",
          "<bd>├───────┼─────┼─────┤|", "<bd>│| <B>bold… <bd>│| 1   <bd>│| x   <bd>│|",
          "<bd>└───────┴─────┴─────┘|"}},
        {"every column keeps one column",
         "| aaaa | bbbb |\n|---|---|",
         3,
         {"<bd>┌───┬───┐|", "<bd>│| <h>…| <bd>│| <h>…| <bd>│|", "<bd>├───┼───┤|",
          "<bd>└───┴───┘|"}},
        {"table between paragraphs",
         "p\n\n| a |\n|---|\n\nq",
         20,
         {"p", "", "<bd>┌───┐|", "<bd>│| <h>a| <bd>│|", "<bd>├───┤|", "<bd>└───┘|", "", "q"}},
    });
}

// Delimiter rows with one dash per cell make tables, as GitHub's markdown has them; the same
// rows inside code, under an indented or a paragraph line, or without a pipe stay text.
TEST(Markdown, ShortDelimiterRowsMakeTables) {
    // The widest cells set the columns, 4 for "left" and 5 for "right". The 2 stands at the right
    // edge because of the colon in "-:".
    const Lines table = {"<bd>┌──────┬───────┐|", "<bd>│| <h>left| <bd>│| <h>right| <bd>│|",
                         "<bd>├──────┼───────┤|", "<bd>│| 1    <bd>│|     2 <bd>│|",
                         "<bd>└──────┴───────┘|"};
    EXPECT_EQ(rendered("| left | right |\n|:-|-:|\n| 1 | 2 |", 20), table);
    // Carriage returns before the newlines, and below that rows without outer pipes, must give the
    // very same table.
    EXPECT_EQ(rendered("| left | right |\r\n| :- | -: |\r\n| 1 | 2 |", 20), table);
    EXPECT_EQ(rendered("left | right\n:-|-:\n1 | 2", 20), table);
    // A heading ends with its own line, so the table may follow directly and only the usual blank
    // line comes between. A paragraph line takes in the rows below it instead, as one of the next
    // cases shows.
    Lines headed = {"<h># <B>T||", ""};
    headed.insert(headed.end(), table.begin(), table.end());
    EXPECT_EQ(rendered("# T\n| left | right |\n|:-|-:|\n| 1 | 2 |", 20), headed);

    // The last case has a dash but no pipe, which makes it the underline of a second-level heading
    // whose text is "| a |".
    expect_cases({
        {"in fenced code",
         "```\n| a |\n|-|\n```",
         12,
         {"<bd>┌──────────┐|", "<bd>│| <cb>| a |||    <bd>│|", "<bd>│| <cb>|-|||      <bd>│|",
          "<bd>└──────────┘|"}},
        {"under a paragraph line", "p\n| a |\n|-|", 20, {"p | a | |-|"}},
        {"indented header",
         "    | a |\n|-|",
         20,
         {"<bd>┌──────────────────┐|", "<bd>│| <cb>| a |||            <bd>│|",
          "<bd>└──────────────────┘|", "", "|-|"}},
        {"a dash line underlines a heading", "| a |\n-", 20, {"<h>## <B>| a |||"}},
    });
}

// Frames and cells are drawn with the terminal's own measure: every line of a table holding
// emoji sequences and Hangul jamo, and of code holding TABs, is exactly as wide as its border.
TEST(Markdown, TablesAndCodeFramesKeepTheirBordersStraight) {
    // Adding up single code points would give wrong widths here: the family is four emoji joined
    // by U+200D into one, and U+1100 with U+1161 forms a single Hangul syllable.
    const std::string table =
        "| a | b |\n|---|---|\n| \u2764\uFE0F | "
        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 |\n| \u1100\u1161x | t\tu |";
    const std::string code = "```\n\tx\nab\tc\td\n\u2764\uFE0F\t|\n```";
    for (const std::string& markdown : {table, code}) {
        for (const std::size_t width : {12u, 20u, 40u}) {
            const auto lines = render_markdown(markdown, width, marker_theme());
            ASSERT_FALSE(lines.empty());
            // The top border is the yardstick and not the requested width, since a table takes no
            // more room than its cells need.
            const std::size_t border = visible_width(lines.front());
            for (const std::string& line : lines) {
                // A tab sent to the terminal would jump to the terminal's own stops and push the
                // right border out of line.
                EXPECT_EQ(line.find('\t'), std::string::npos) << line;
                EXPECT_EQ(visible_width(line), border)
                    << markdown << " at " << width << ": " << line;
            }
        }
    }
    // TABs in code go to stops of 8 from the line's start; in a cell each is one blank.
    const auto framed = rendered("```\nab\tc\n```", 20);
    // The tab after "ab" runs from column 2 to 8, so six blanks. The text is then 9 columns wide
    // of the 16 inside the frame, which leaves 7 of padding and the margin.
    EXPECT_EQ(framed[1], "<bd>│| <cb>ab      c||" + std::string(8, ' ') + "<bd>│|");
    EXPECT_EQ(rendered("| t\tu |\n|---|", 20)[1], "<bd>│| <h>t u| <bd>│|");
}

// Thousands of nested quotes draw only the bars that fit in a quarter of the width, so a long
// paragraph inside them still wraps at most of the width instead of repeating the whole prefix.
TEST(Markdown, DeepQuotesDrawAtMostAQuarterOfTheWidthInBars) {
    std::string markdown;
    for (int i = 0; i < 5000; ++i) markdown += "> ";
    for (int i = 0; i < 2000; ++i) markdown += "word ";
    const auto lines = rendered(markdown, 80);
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    // A tagged bar is 8 bytes, so 5000 of them would put 40000 bytes in front of every line. At 12
    // words a line the 2000 words need 167 lines, which would come to more than 6 MB against the 1
    // MiB allowed here.
    EXPECT_LT(bytes, std::size_t{1} << 20);
    ASSERT_FALSE(lines.empty());
    std::string ten_bars;
    // A quarter of 80 is 20 columns, and a bar with its blank takes 2, so ten are drawn. Of the 60
    // columns left, twelve words with their blanks use 59.
    for (int i = 0; i < 10; ++i) ten_bars += "<q>│| ";
    EXPECT_EQ(lines.front(),
              ten_bars + "word word word word word word word word word word word word");
    EXPECT_EQ(rendered("> > a", 20), (Lines{"<q>│| <q>│| a"}));
    // A quarter of 10 is 2 columns, room for one bar of the two; at width 20 it is 5, enough for
    // both.
    EXPECT_EQ(rendered("> > a", 10), (Lines{"<q>│| a"}));
}

// A streamed answer is rendered as views of a growing text, so the byte after the view is the
// stream's next byte. Every prefix must render as the same text standing alone.
TEST(Markdown, EveryPrefixOfAViewRendersLikeTheTextAlone) {
    // Links, images, code spans, references and tables are mixed here because their meaning
    // depends on what follows: "[l]" is plain text until the next byte turns out to be "(".
    const std::string full =
        "Links [l](x) and [t](<a b> \"t\") and ![img](p.png \"c\") and <https://e.x/y>.\n"
        "Code `a)b` and ``c`d`` then [ref][r] and [x](y(z)) and ![](u)\n"
        "\n"
        "| h | [k](v) |\n"
        "|---|:-:|\n"
        "| `c|d` | ![i](j) |\n"
        "\n"
        "| x | y |\n"
        "|:-|-:|\n"
        "| 1 | 2 |\n"
        "\n"
        "> [q](w)\n"
        "\n"
        "[r]: http://r.example (title)\n";
    const Theme theme = marker_theme();
    // Runs from the empty text up to and including the full one, so the cut falls once at each
    // place inside every construct.
    for (std::size_t length = 0; length <= full.size(); ++length) {
        const std::string_view view = std::string_view(full).substr(0, length);
        // The view lies inside the longer text, while the copy ends where the prefix ends. A
        // renderer that looked one byte too far would see "(" after "Links [l]" in the first and
        // the terminator in the second, and the two results would differ.
        EXPECT_EQ(render_markdown(view, 30, theme), render_markdown(std::string(view), 30, theme))
            << "prefix of " << length << " bytes";
    }
}

}  // namespace
}  // namespace moxel
