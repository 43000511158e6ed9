/*
 * Checks how code is coloured by making the colours readable. marker_theme gives every syntax
 * class its own palette index, highlight_code_chunk puts those colours into the text, and tags
 * turns the escape sequences back into short names that the tables can spell out. The other tests
 * cover the choice of language from a fence's info string and the theme tokens behind a single
 * span.
 */
#include "tui/src/markdown/highlight.h"

#include <gtest/gtest.h>

#include <string>

#include "tui/src/ansi.h"

namespace moxel {
namespace {

// A theme whose every token is a distinct palette index, so spans read back as class names.
Theme marker_theme() {
    Theme theme;
    const std::pair<SyntaxClass, std::uint8_t> classes[] = {
        {SyntaxClass::Keyword, 1}, {SyntaxClass::Constant, 2}, {SyntaxClass::Function, 3},
        {SyntaxClass::Type, 4},    {SyntaxClass::String, 5},   {SyntaxClass::Number, 6},
        {SyntaxClass::Comment, 7}, {SyntaxClass::Plain, 8},
    };
    for (const auto& [syntax_class, index] : classes) {
        theme.colors.emplace(std::string(syntax_token(syntax_class)), ThemeColor::palette(index));
    }
    return theme;
}

// Rewrites the colour sequences of the marker theme as <class> tags and drops the resets.
std::string tags(std::string text) {
    // These must agree with the indexes in marker_theme. The closing m belongs to the pattern, so
    // index 1 cannot match the start of a longer number.
    const std::pair<std::string, std::string> names[] = {
        {"\x1b[38;5;1m", "<kw>"},   {"\x1b[38;5;2m", "<const>"}, {"\x1b[38;5;3m", "<fn>"},
        {"\x1b[38;5;4m", "<type>"}, {"\x1b[38;5;5m", "<str>"},   {"\x1b[38;5;6m", "<num>"},
        {"\x1b[38;5;7m", "<cmt>"},  {"\x1b[38;5;8m", "<p>"},     {"\x1b[0m", "|"},
    };
    for (const auto& [from, to] : names) {
        // The search resumes at the start of the replacement. This ends because no tag contains an
        // escape sequence.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// A string runs from one quote to the next, so in the first Rust signature 'a>(x: &' is a single
// string; an unclosed one runs to the end of the chunk. A name counts as a function when a
// parenthesis follows, even after blanks, but not after a tab: "call  (1)" is one and "not\t(2)"
// is plain. Blanks between tokens stay outside the spans.
TEST(CodeHighlight, ClassifiesTokensPerLanguage) {
    const Theme theme = marker_theme();
    const struct {
        CodeLanguage language;
        std::string chunk;
        std::string tagged;
    } cases[] = {
        {CodeLanguage::Rust, "   ", "   "},
        {CodeLanguage::Rust, "fn f<'a>(x: &'a str)",
         "<kw>fn| <p>f|<p><|<str>'a>(x: &'|<p>a| <p>str|<p>)|"},
        {CodeLanguage::Python, "count = 1 # note", "<p>count| <p>=| <num>1| <cmt># note|"},
        {CodeLanguage::Python, "Total = None", "<type>Total| <p>=| <const>None|"},
        {CodeLanguage::Shell, "echo \"a # b\" x# c", "<const>echo| <str>\"a # b\"| <p>x|<cmt># c|"},
        {CodeLanguage::Script, "call  (1)\tnot\t(2)",
         "<fn>call|  <p>(|<num>1|<p>)|\t<p>not|\t<p>(|<num>2|<p>)|"},
        {CodeLanguage::Rust, "Vec::new()", "<type>Vec|<p>:|<p>:|<fn>new|<p>(|<p>)|"},
        {CodeLanguage::Rust, "0x1F 1e10 9abc", "<num>0x1F| <num>1e10| <num>9abc|"},
        {CodeLanguage::Python, "caf\u00e9", "<p>caf|<p>\u00e9|"},
        {CodeLanguage::Json, "{\"k\": null}", "<p>{|<str>\"k\"|<p>:| <const>null|<p>}|"},
        {CodeLanguage::Script, "`t ${x}` 'a\\'b'", "<str>`t ${x}`| <str>'a\\'b'|"},
        {CodeLanguage::Rust, "\"open \\", "<str>\"open \\|"},
        {CodeLanguage::Json, "// no comments", "<p>/|<p>/| <p>no| <p>comments|"},
        {CodeLanguage::Plain, "fn x", "<p>fn x|"},
    };
    for (const auto& c : cases) {
        const std::string styled = highlight_code_chunk(c.chunk, c.language, theme);
        EXPECT_EQ(tags(styled), c.tagged) << c.chunk;
        // Escape sequences aside, the chunk comes back as it was.
        std::string visible;
        for (std::size_t at = 0; at < styled.size();) {
            // Steps over a whole sequence at once and copies other text byte by byte, which keeps
            // multi-byte characters intact because their bytes stay in order.
            if (const auto escape = scan_escape_sequence(styled, at)) {
                at += escape->length;
            } else {
                visible.push_back(styled[at++]);
            }
        }
        EXPECT_EQ(visible, c.chunk);
    }
}

// The first word decides, whatever its case and after any leading blank. Words end at a blank or
// tab but not at a comma, so "rust,ignore" is an unknown language and falls back to Plain. No info
// string at all, as for an indented block, gives Plain too.
TEST(CodeHighlight, LanguageFromTheInfoString) {
    const struct {
        std::optional<std::string_view> info;
        CodeLanguage language;
    } cases[] = {
        {"rust", CodeLanguage::Rust},
        {"RS title=x", CodeLanguage::Rust},
        {"json", CodeLanguage::Json},
        {"zsh", CodeLanguage::Shell},
        {" bash\tx", CodeLanguage::Shell},
        {"TSX", CodeLanguage::Script},
        {"javascript", CodeLanguage::Script},
        {"py", CodeLanguage::Python},
        {"rust,ignore", CodeLanguage::Plain},
        {"go", CodeLanguage::Plain},
        {"", CodeLanguage::Plain},
        {std::nullopt, CodeLanguage::Plain},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_language(c.info), c.language) << c.info.value_or("<indented>");
    }
}

TEST(CodeHighlight, SpanUsesTheThemeToken) {
    const Theme dark = builtin_dark_theme();
    // A span is the opening colour, the text and a full reset. Plain code has no syntax token of
    // its own and takes the colour of the code block.
    EXPECT_EQ(syntax_span("x", SyntaxClass::Comment, dark), dark.fg("synComment") + "x\x1b[0m");
    EXPECT_EQ(syntax_span("x", SyntaxClass::Plain, dark), dark.fg("mdCodeBlock") + "x\x1b[0m");
}

}  // namespace
}  // namespace moxel
