/*
 * Checks the HTML page made from a session, from the whole document down to single Markdown spans.
 * The SessionExportTest cases append entries to a session created under a temporary folder, render
 * it and compare the page, or the part inside its main element, with literal text. The
 * SessionExportMarkdown cases need no session: they run tables of source and expected HTML through
 * render_markdown_blocks and render_inline_markdown. The expected strings include line breaks and
 * escapes, so a change to the markup, even in white space only, has to be made here as well.
 */
#include "session/src/export.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"
#include "session_test_support.h"

namespace moxel {
namespace {

using testing::assistant_text;
using testing::TempDir;
using testing::user_text;

class SessionExportTest : public ::testing::Test {
  protected:
    // ASSERT_TRUE returns only from this helper: after a failed append the test is marked failed
    // but goes on with its next line.
    void add(Message message) { ASSERT_TRUE(session.append_message(std::move(message))); }
    void name(std::string_view text) { ASSERT_TRUE(session.append_session_info(text)); }
    std::string page() const { return render_session_html(session); }
    // What the page holds between <main ...> and </main>.
    std::string conversation() const {
        const std::string html = page();
        const std::string open = "<main class=\"conversation\">\n";
        // Starts after the newline that ends the opening tag, so the slice holds the sections
        // alone.
        const std::size_t begin = html.find(open) + open.size();
        return html.substr(begin, html.find("</main>\n") - begin);
    }

    // Must stay above `session`: members are built in order of declaration and destroyed in
    // reverse, so the folder exists before the session is created in it and outlives it.
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/home/me/proj");
};

TEST_F(SessionExportTest, PageWithoutMessagesIsTheWholeSkeleton) {
    // The file has entries, but a model change and a label are no messages, so the page must still
    // show its empty notice.
    ASSERT_TRUE(session.append_model_change("anthropic", "claude"));
    ASSERT_TRUE(session.append_entry(LabelEntry{session.next_entry_base(), "x", "l"}));
    // Compared as a whole, so order, line breaks and the place of the style sheet are all fixed;
    // the id and the creation time are read from the session.
    const std::string expected =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>moxel session " +
        session.id() + "</title>\n<style>\n" + std::string(kSessionPageStyle) +
        "</style>\n</head>\n<body>\n<header class=\"session-header\">\n<h1>(unnamed session)</h1>\n"
        "<dl class=\"meta\">\n<dt>Session</dt><dd>" +
        session.id() +
        "</dd>\n"
        "<dt>Workspace</dt><dd>/home/me/proj</dd>\n<dt>Created</dt><dd>" +
        session.timestamp() +
        "</dd>\n"
        "</dl>\n</header>\n<main class=\"conversation\">\n"
        "<p class=\"empty\">This session has no messages.</p>\n</main>\n</body>\n</html>\n";
    EXPECT_EQ(page(), expected);
}

TEST_F(SessionExportTest, StyleSheetHoldsBothPalettesAndEveryPageClass) {
    const std::string_view style = kSessionPageStyle;
    EXPECT_TRUE(style.starts_with("\n"));
    EXPECT_TRUE(style.ends_with("}\n"));
    // The dark rules must come after the light ones: a media query adds no specificity, so of two
    // equal selectors the later wins, and light colours placed last would hold in dark mode too.
    EXPECT_LT(style.find("color-scheme: light dark;"),
              style.find("@media (prefers-color-scheme: dark)"));
    EXPECT_LT(style.find("--bg: #fafafa;"), style.find("--bg: #1a1a1a;"));
    EXPECT_LT(style.find("--code-bg: rgba(0,0,0,0.05);"),
              style.find("--code-bg: rgba(255,255,255,0.07);"));
    // The error colours come after the tool colours, so "tool error" sections take them.
    EXPECT_LT(style.find(".msg.tool {"), style.find(".msg.error {"));
    for (const char* rule :
         {".session-header {", ".meta {", ".conversation {", ".msg .role {", ".msg .content {",
          ".thinking {", ".toolcall {", ".toolname {", ".empty {"})
        EXPECT_NE(style.find(rule), std::string_view::npos) << rule;
}

TEST_F(SessionExportTest, DisplayNameIsTheLastSessionInfoName) {
    name("Fish & Chips");
    add(user_text("hi"));
    std::string html = page();
    EXPECT_NE(html.find("<title>Fish &amp; Chips \u2014 moxel session</title>\n"),
              std::string::npos);
    EXPECT_NE(html.find("<h1>Fish &amp; Chips</h1>\n"), std::string::npos);

    // An empty last name hides the earlier one.
    name("   ");
    // Three blanks count as an empty name: the result is nullopt, not the blanks.
    EXPECT_FALSE(session_display_name(session.entries()));
    html = page();
    EXPECT_NE(html.find("<title>moxel session " + session.id() + "</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>(unnamed session)</h1>"), std::string::npos);
    name("again");
    EXPECT_EQ(session_display_name(session.entries()), "again");
    // The page made elsewhere from what the session holds is the same page.
    EXPECT_EQ(render_session_html(session_page_source(session)), page());
}

TEST_F(SessionExportTest, EveryMessageOfTheFileInFileOrderWithItsBlocks) {
    // The same text under both roles shows two paths: the user's is escaped and given line breaks,
    // the assistant's is also wrapped in a paragraph.
    add(user_text("a < b\nnext"));
    add(assistant_text("a < b\nnext"));
    AssistantMessage blocks;
    blocks.content = {
        ThinkingContent{"hmm\nyes", std::nullopt, std::nullopt}, ImageContent{"AB+/=", "image/png"},
        ToolCall{"c1", "edit", Json{{"path", "x\"y"}, {"n", Json::array({1, 2})}}, std::nullopt}};
    add(blocks);
    add(ToolResultMessage{"c1", "edit", {ContentBlock::text("done\n<ok>")}, {}, false, 3});
    // The next result no longer continues the branch of the earlier messages, yet the page goes by
    // file order and must show it last.
    ASSERT_TRUE(session.navigate_to(session.entries().front().id()));  // the leaf leaves the branch
    add(ToolResultMessage{"c1", "edit", {ContentBlock::text("failed")}, {}, true, 4});

    // The tool arguments appear as indented JSON in the order given, `path` before `n`. The value
    // x"y is escaped twice: JSON makes it x\"y, then HTML turns that quote into &quot; and keeps
    // the backslash.
    const std::string expected =
        "<section class=\"msg user\">\n<div class=\"role\">user</div>\n"
        "<div class=\"content\">a &lt; b<br>\nnext</div>\n</section>\n"
        "<section class=\"msg assistant\">\n<div class=\"role\">assistant</div>\n"
        "<div class=\"content\"><p>a &lt; b<br>\nnext</p>\n</div>\n</section>\n"
        "<section class=\"msg assistant\">\n<div class=\"role\">assistant</div>\n<div "
        "class=\"content\">"
        "<div class=\"thinking\">hmm<br>\nyes</div>"
        "<img alt=\"image\" src=\"data:image/png;base64,AB+/=\">"
        "<div class=\"toolcall\"><span class=\"toolname\">edit</span><pre>{\n  &quot;path&quot;: "
        "&quot;x\\&quot;y&quot;,\n  &quot;n&quot;: [\n    1,\n    2\n  ]\n}</pre></div>"
        "</div>\n</section>\n"
        "<section class=\"msg tool\">\n<div class=\"role\">tool result</div>\n"
        "<div class=\"content\">done<br>\n&lt;ok&gt;</div>\n</section>\n"
        "<section class=\"msg tool error\">\n<div class=\"role\">tool result (error)</div>\n"
        "<div class=\"content\">failed</div>\n</section>\n";
    EXPECT_EQ(conversation(), expected);
    EXPECT_EQ(render_session_html(session_page_source(session)), page());
}

// What tools print is made drawable as in the transcript; any other control of outside text
// shows as a symbol. Not one control byte but line feed and TAB reaches the page, which
// `cat page.html` would otherwise run in a terminal.
TEST_F(SessionExportTest, NoControlCharacterReachesThePage) {
    // Controls below 0x20 show as the symbol at U+2400 plus their value: ESC 0x1B becomes U+241B
    // and BEL 0x07 becomes U+2407. DEL becomes U+2421, and C1 controls such as U+009B become
    // U+FFFD.
    name("n\x1b]0;t\x07");
    add(user_text("u\x1b[2Ju\r\nv\x01\x7f\xc2\x9b"));
    AssistantMessage assistant;
    assistant.content = {
        ThinkingContent{"th\x1b[31m", std::nullopt, std::nullopt},
        // U+009B, the 8-bit CSI, in every kind of inline text.
        ContentBlock::text(
            "- item\xc2\x9b\n  - nested item\n\n[x](javascript:alert(1)) \x1b[1mb\x07"
            "\xc2\x9b[2J\n"
            "```\ncode\x1b[0m\x08\n```\n# head\xc2\x9b\n> quote\xc2\x9b\n\n"
            "| a\xc2\x9b |\n| - |\n| *b*\xc2\x9b |"),
        ToolCall{"c1", "ba\x1bsh", Json{{"command", "printf '\x1b[31m'"}}, std::nullopt}};
    add(assistant);
    // The literals are cut after \x1b and \x9b because a hex escape takes in every hex digit that
    // follows: in one piece, \x1b7b would be a single escape.
    add(ToolResultMessage{"c1",
                          "bash",
                          {ContentBlock::text("\x1b[31mred\x1b[0m plain\n"
                                              "\x1b]0;title\x07"
                                              "after\n"
                                              "bs abc\b\b\bXYZ\n"
                                              "10%\r100%\n"
                                              "a\x01\x1b"
                                              "7b\x7f\xc2\x9b"
                                              "2Jc\x0e\n"
                                              "t\tab <&>")},
                          {},
                          true,
                          3});

    const std::string html = page();
    for (std::size_t i = 0; i < html.size(); ++i) {
        // Made unsigned first, since plain char may be signed: 0xC2 would then be negative, pass
        // for a byte below 0x20 and never equal 0xC2.
        const auto byte = static_cast<unsigned char>(html[i]);
        const bool c0 = byte < 0x20 && byte != '\n' && byte != '\t';
        // In UTF-8 the controls U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F. The second
        // byte has to be checked, as 0xC2 also starts printable characters such as U+00A9.
        const bool c1 = byte == 0xC2 && i + 1 < html.size() &&
                        static_cast<unsigned char>(html[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(html[i + 1]) <= 0x9F;
        ASSERT_FALSE(c0 || byte == 0x7F || c1)
            << "byte " << int(byte) << " at " << i << ": " << html.substr(i < 40 ? 0 : i - 40, 80);
    }
    EXPECT_NE(html.find("<title>n\u241b]0;t\u2407 \u2014 moxel session</title>"),
              std::string::npos);
    const std::string main = conversation();
    EXPECT_NE(main.find("<div class=\"content\">u\u241b[2Ju<br>\nv\u2401\u2421\ufffd</div>"),
              std::string::npos)
        << main;
    EXPECT_NE(main.find("<div class=\"thinking\">th\u241b[31m</div>"), std::string::npos);
    EXPECT_NE(main.find("<ul>\n<li>item\ufffd\n<ul>\n<li>nested item</li>\n</ul>\n</li>\n</ul>\n"
                        "<p>x \u241b&#91;1mb\u2407\ufffd&#91;2J</p>\n"
                        "<pre><code>code\u241b[0m\u2408\n</code></pre>\n"),
              std::string::npos)
        << main;
    EXPECT_NE(main.find("<span class=\"toolname\">ba\u241bsh</span>"), std::string::npos);
    // Tool output is played as a terminal would: colour and title sequences vanish, three
    // backspaces let XYZ overwrite abc, \r lets 100% overwrite 10%, and the tab after t fills up
    // to column 8 with seven blanks.
    EXPECT_NE(main.find("<section class=\"msg tool error\">\n<div class=\"role\">tool result "
                        "(error)</div>\n<div class=\"content\">red plain<br>\nafter<br>\n"
                        "bs XYZ<br>\n100%<br>\nabc<br>\nt       ab &lt;&amp;&gt;</div>"),
              std::string::npos)
        << main;
}

TEST(SessionExportMarkdown, Blocks) {
    // A fence closes only on its own kind, so backticks inside a ~~~ fence are content, and an
    // open fence runs to the end of the text. A heading needs one to six # and then a blank: #word
    // and seven # stay text. A change from - to * keeps the list, while a numbered item opens a
    // new one, with its start written when it is not 1.
    const std::pair<std::string, std::string> cases[] = {
        {"```rust\nlet a = 1 < 2;\n```\nafter",
         "<pre><code>let a = 1 &lt; 2;\n</code></pre>\n<p>after</p>\n"},
        {"~~~\n  keep\n```\n~~~", "<pre><code>  keep\n```\n</code></pre>\n"},
        {"text\n```\nopen\n\nrest", "<p>text</p>\n<pre><code>open\n\nrest\n</code></pre>\n"},
        {"#word\n####### seven", "<p>#word<br>\n####### seven</p>\n"},
        {"## Title ##", "<h2>Title</h2>\n"},
        {"  ###### *six*", "<h6><em>six</em></h6>\n"},
        {"- one\n* two\n\n3. three",
         "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n<ol start=\"3\">\n<li>three</li>\n</ol>\n"},
        {"- a\n  + nested\n\nplain",
         "<ul>\n<li>a\n<ul>\n<li>nested</li>\n</ul>\n</li>\n</ul>\n<p>plain</p>\n"},
        {"1.5 is a number\n12. twelve",
         "<p>1.5 is a number</p>\n<ol start=\"12\">\n<li>twelve</li>\n</ol>\n"},
        {"> one\n>>  two\nthree",
         "<blockquote>\n<p>one</p>\n<p>two</p>\n</blockquote>\n<p>three</p>\n"},
        {"a **b\nc** d\r\n\r\n  e", "<p>a <strong>b<br>\nc</strong> d</p>\n<p>  e</p>\n"},
        {"caf\u00e9 \u2192 \U0001F600\n- \u00fc",
         "<p>caf\u00e9 \u2192 \U0001F600</p>\n<ul>\n<li>\u00fc</li>\n</ul>\n"},
        {"last line\n", "<p>last line</p>\n"},
        {"", ""},
    };
    for (const auto& [markdown, html] : cases)
        EXPECT_EQ(render_markdown_blocks(markdown), html) << markdown;
}

// An item's text may go on over further source lines, indented or not; the list and its
// numbering go on after it.
TEST(SessionExportMarkdown, ListItemsKeepTheirContinuationLines) {
    // The start comes from the first item's number alone: 007 gives 7, and the 1234567890 after it
    // is a plain item that a browser shows as 8. A line that opens no block of its own joins the
    // item after a break and keeps its indentation; a heading or a fence ends the list.
    const std::pair<std::string, std::string> cases[] = {
        {"1. one\n2. two starts\n   and *goes on*\n3. three\n4. four",
         "<ol>\n<li>one</li>\n<li>two starts<br>\n   and <em>goes on</em></li>\n<li>three</li>\n"
         "<li>four</li>\n</ol>\n"},
        {"- a\nlazy & <b>\n- b\n\nafter",
         "<ul>\n<li>a<br>\nlazy &amp; &lt;b&gt;</li>\n<li>b</li>\n</ul>\n<p>after</p>\n"},
        // An item's own number opens the list again after a code block or a blank line.
        {"1. step\n```\ncode\n```\n2. next\n\n3. last",
         "<ol>\n<li>step</li>\n</ol>\n<pre><code>code\n</code></pre>\n<ol start=\"2\">\n"
         "<li>next</li>\n</ol>\n<ol start=\"3\">\n<li>last</li>\n</ol>\n"},
        {"007. seven\n1234567890. long",
         "<ol start=\"7\">\n<li>seven</li>\n<li>long</li>\n</ol>\n"},
        {"- item\n# Heading", "<ul>\n<li>item</li>\n</ul>\n<h1>Heading</h1>\n"},
    };
    for (const auto& [markdown, html] : cases)
        EXPECT_EQ(render_markdown_blocks(markdown), html) << markdown;
}

TEST(SessionExportMarkdown, PipeTables) {
    // The header row fixes the width: with two columns, a row of one cell gains an empty one and a
    // third cell is dropped. One dash per column is enough in the delimiter row, and its colons
    // are accepted but leave no alignment in the HTML.
    const std::pair<std::string, std::string> cases[] = {
        {"| a | b |\n|---|:-:|\n| 1 | **2** |\n| <x> & |\n\nafter",
         "<table>\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead>\n<tbody>\n"
         "<tr><td>1</td><td><strong>2</strong></td></tr>\n<tr><td>&lt;x&gt; "
         "&amp;</td><td></td></tr>\n"
         "</tbody>\n</table>\n<p>after</p>\n"},
        // Without outer pipes, with an escaped pipe, extra cells dropped, ending at another block.
        {"intro\nname | value\n--- | ---\nx \\| y | `z` | extra\n- item",
         "<p>intro</p>\n<table>\n<thead>\n<tr><th>name</th><th>value</th></tr>\n</thead>\n"
         "<tbody>\n<tr><td>x | y</td><td><code>z</code></td></tr>\n</tbody>\n</table>\n"
         "<ul>\n<li>item</li>\n</ul>\n"},
        {"| h |\n| - |", "<table>\n<thead>\n<tr><th>h</th></tr>\n</thead>\n</table>\n"},
        // Not tables: a delimiter row of another width, a line without a pipe, no delimiter.
        {"| a | b |\n|---|\n| 1 | 2 |", "<p>| a | b |<br>\n|---|<br>\n| 1 | 2 |</p>\n"},
        {"a\n---", "<p>a<br>\n---</p>\n"},
        {"| a |\n| b |", "<p>| a |<br>\n| b |</p>\n"},
        // A link to script in a cell keeps only its text.
        {"|l|\n|-|\n|[x](javascript:alert(1))|",
         "<table>\n<thead>\n<tr><th>l</th></tr>\n</thead>\n<tbody>\n<tr><td>x</td></tr>\n"
         "</tbody>\n</table>\n"},
    };
    for (const auto& [markdown, html] : cases)
        EXPECT_EQ(render_markdown_blocks(markdown), html) << markdown;
}

TEST(SessionExportMarkdown, Inline) {
    // Delimiters without a partner stay as text, with lone ticks and brackets written as entities.
    // Underscores count inside words too, hence the emphasis in snake_case_name. A link target
    // runs to its balancing parenthesis, so A_(b) is kept whole, while a(b) with no further close
    // makes no link. Schemes are recognised in any letter case and with a tab inside; the colon in
    // /path?q=a:b follows a slash and starts no scheme.
    const std::pair<std::string, std::string> cases[] = {
        {"**bold** and *it* and __b__ and _i_",
         "<strong>bold</strong> and <em>it</em> and <strong>b</strong> and <em>i</em>"},
        {"lone ** pair", "lone ** pair"},
        {"a * b", "a * b"},
        {"****", "<strong></strong>"},
        {"``", "<code></code>"},
        {"`**x** <y>`", "<code>**x** &lt;y&gt;</code>"},
        {"lone ` tick", "lone &#96; tick"},
        {"snake_case_name", "snake<em>case</em>name"},
        {"[the *site*]( https://x.test/?a=1&b=\"2\" )",
         "<a href=\"https://x.test/?a=1&amp;b=&quot;2&quot;\">the <em>site</em></a>"},
        {"[rel](docs/a.md) [mail](mailto:a@b.c)",
         "<a href=\"docs/a.md\">rel</a> <a href=\"mailto:a@b.c\">mail</a>"},
        {"[a] (b) [c](d", "&#91;a] (b) &#91;c](d"},
        {"it's \"q\" & <b>", "it&#39;s &quot;q&quot; &amp; &lt;b&gt;"},
        {"\u00e9\u2192**\u00fc**", "\u00e9\u2192<strong>\u00fc</strong>"},
        // Links that could run script keep only their text.
        {"[x](javascript:alert(1))", "x"},
        {"[x](javascript:alert((1)))!", "x!"},
        {"[w](https://en.test/A_(b)) c", "<a href=\"https://en.test/A_(b)\">w</a> c"},
        {"[x](http://a(b) c", "&#91;x](http://a(b) c"},
        {"[x](JavaScript:alert`1`)", "x"},
        {"[x](java\tscript:a)", "x"},
        {"[x](data:text/html;base64,AAAA)", "x"},
        {"[x](vbscript:a)", "x"},
        {"[x](HTTPS://ok.test)", "<a href=\"HTTPS://ok.test\">x</a>"},
        {"[x](/path?q=a:b)", "<a href=\"/path?q=a:b\">x</a>"},
    };
    for (const auto& [markdown, html] : cases)
        EXPECT_EQ(render_inline_markdown(markdown), html) << markdown;
}

// Items indented under an item's text are a list of their own inside that item, as the
// terminal shows them; a shallower item goes back to its own level.
TEST(SessionExportMarkdown, IndentedItemsNest) {
    // An item nests when its indent reaches the column where the text of the item above begins.
    // After `- a` that is column 2, so one blank makes a sibling; after `1. one` it is 3. In the
    // last case b stands at 6 and c at 4: short of b's text at 8 but past a's at 2, so c joins b's
    // list.
    const std::pair<std::string, std::string> cases[] = {
        {"- item\n  - nested item\n    1. deeper\n  - second nested\n- back",
         "<ul>\n<li>item\n<ul>\n<li>nested item\n<ol>\n<li>deeper</li>\n</ol>\n</li>\n"
         "<li>second nested</li>\n</ul>\n</li>\n<li>back</li>\n</ul>\n"},
        // Less indented than the item's text: a sibling, not a child.
        {"- a\n - b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"1. one\n   - sub\n     goes on\n2. two",
         "<ol>\n<li>one\n<ul>\n<li>sub<br>\n     goes "
         "on</li>\n</ul>\n</li>\n<li>two</li>\n</ol>\n"},
        // A child list may open deeper than needed; its items stay together.
        {"- a\n      - b\n    - c\n- d",
         "<ul>\n<li>a\n<ul>\n<li>b</li>\n<li>c</li>\n</ul>\n</li>\n<li>d</li>\n</ul>\n"},
    };
    for (const auto& [markdown, html] : cases)
        EXPECT_EQ(render_markdown_blocks(markdown), html) << markdown;
}

TEST(SessionExportMarkdown, UnclosedDelimitersStayLinear) {
    // Each unclosed opener would otherwise search the rest of the text again.
    const std::string text(400000, '[');
    // Each [ becomes the five characters &#91; so 400000 of them make 2000000. Searching the rest
    // again for each would take about 80 billion steps.
    EXPECT_EQ(render_inline_markdown(text).size(), text.size() * 5);
}

}  // namespace
}  // namespace moxel
