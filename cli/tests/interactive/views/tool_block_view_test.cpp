// Tool blocks, diffs and inline images as the transcript draws them.
#include "cli/src/modes/interactive/views/tool_block_view.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli/src/modes/interactive/views/image_view.h"
#include "cli/src/modes/interactive/views/outside_text.h"
#include "cli/src/modes/interactive/views/transcript_view.h"
#include "cli/tests/interactive/plain_text.h"
#include "platform/src/base64.h"
#include "tui/src/ansi.h"

namespace moxel {
namespace {

// The numbers 1 to count, one per line and with no final line feed, so the text has exactly count
// lines. A test that wants the extra empty last line adds the line feed itself.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? "\n" : "") + std::to_string(i);
    return text;
}

// Each call gets a fresh InlineImages, so no image id or sent state carries over from one block to
// the next.
std::vector<std::string> block(const ToolBlock& tool, bool expanded, std::size_t width = 30) {
    InlineImages images;
    return render_tool_block(tool, expanded, width, builtin_dark_theme(), images, 1);
}

TEST(ToolBlockView, OutputAndDiffLimitsWithTheirHint) {
    struct Case {
        ToolOutput output;
        bool expanded;
        std::size_t body_lines;  // header and hint not counted
        std::string hint;        // "" for none
    };
    const Case cases[] = {
        {ToolTextOutput{numbered_lines(7)}, false, 6, "  \u2502 \u2026 1 more lines (ctrl+o)"},
        {ToolTextOutput{numbered_lines(7)}, true, 7, ""},
        {ToolTextOutput{numbered_lines(6)}, false, 6, ""},
        {ToolTextOutput{numbered_lines(1000) + "\n\u00e9\n"}, false, 6,
         "  \u2502 \u2026 996 more lines (ctrl+o)"},
        // A final line feed leaves an empty last line.
        {ToolTextOutput{numbered_lines(6) + "\n"}, false, 6,
         "  \u2502 \u2026 1 more lines (ctrl+o)"},
        {ToolDiffOutput{numbered_lines(13)}, false, 12, "  \u2502 \u2026 1 more lines (ctrl+o)"},
        {ToolDiffOutput{numbered_lines(13)}, true, 13, ""},
    };
    for (const auto& c : cases) {
        const auto lines = plain_lines(block({"bash", "seq", c.output, false}, c.expanded));
        const std::size_t hint = c.hint.empty() ? 0 : 1;
        // Seven folded text lines give 1 header + 6 body + 1 hint = 8. This has to be an ASSERT
        // because the checks below index into lines.
        ASSERT_EQ(lines.size(), 1 + c.body_lines + hint) << lines.back();
        EXPECT_EQ(lines[0].substr(0, 8), "bash seq");
        EXPECT_TRUE(lines[1].starts_with("  \u2502 1 ")) << lines[1];
        // Only the start of the line is compared, since the hint is padded with spaces to the
        // block's width.
        if (hint) {
            EXPECT_EQ(lines.back().substr(0, c.hint.size()), c.hint);
        }
        // Header, body and hint all fill the 30 columns that block() uses by default, so the
        // background has no ragged right edge.
        for (const auto& line : lines) EXPECT_EQ(visible_width(line), 30u);
    }
}

TEST(ToolBlockView, BackgroundsAndDiffColours) {
    const Theme theme = builtin_dark_theme();
    // An output of nullopt means the call has no result yet, which picks the pending background.
    // Once there is an output, the last field decides between success and error.
    EXPECT_TRUE(
        block({"bash", "", std::nullopt, false}, false)[0].starts_with(theme.bg("toolPendingBg")));
    EXPECT_TRUE(block({"bash", "", ToolTextOutput{"x"}, false}, false)[0].starts_with(
        theme.bg("toolSuccessBg")));
    // A failed block is checked on every line, not just the header, because each line has to set
    // the background for itself.
    const auto failed = block({"bash", "", ToolTextOutput{"boom"}, true}, false);
    for (const auto& line : failed) EXPECT_TRUE(line.starts_with(theme.bg("toolErrorBg")));
    // The block's background survives the resets inside a line.
    EXPECT_NE(failed[1].find("\x1b[0m" + theme.bg("toolErrorBg")), std::string::npos);
    EXPECT_NE(failed[1].find(theme.fg("error") + "boom"), std::string::npos);

    // The file headers start with the same characters as removed and added lines, so they must be
    // recognised before the one-character test. An empty line counts as context.
    const std::pair<std::string_view, std::string_view> tokens[] = {
        {"@@ -1 +1 @@", "diffHeader"}, {"--- a/f", "diffHeader"}, {"+++ b/f", "diffHeader"},
        {"-old", "diffRemoved"},       {"+new", "diffAdded"},     {" same", "diffContext"},
        {"", "diffContext"},
    };
    for (auto [line, token] : tokens) EXPECT_EQ(diff_line_token(line), token) << line;
    const auto diff = block({"edit", "f", ToolDiffOutput{"-old\n+new"}, false}, false);
    EXPECT_NE(diff[1].find(theme.fg("diffRemoved") + "-old"), std::string::npos);
    EXPECT_NE(diff[2].find(theme.fg("diffAdded") + "+new"), std::string::npos);
}

TEST(ToolBlockView, OutsideTextReachesTheTerminalOnlyAsSymbols) {
    // Tabs become spaces up to the next multiple of 8 columns: after "a" that is 7 spaces, after
    // "ab" 6. The column starts again at 0 after a line feed.
    EXPECT_EQ(prepare_tool_output("a\tb"), "a       b");
    EXPECT_EQ(prepare_tool_output("ab\tc\n\td"), "ab      c\n        d");
    // Tool output drops stray control bytes without leaving a symbol, unlike display_safe_text
    // below.
    EXPECT_EQ(prepare_tool_output("x\x7fy\x01"), "xy");
    // Here the escape and the bell stay visible as symbols, while tabs are still expanded and CR
    // LF becomes a plain line feed.
    EXPECT_EQ(display_safe_text("a\tb\r\n\tc\x1b]52;c;eA==\x07"),
              "a       b\n        c\u241b]52;c;eA==\u2407");

    const std::string hostile = "\x1b]52;c;aGk=\x07\x1b[2J\x1b]0;title\x07";
    // The hostile text goes into the header fields, a text output, a diff line and both strings of
    // an image. That image has no data, so it can only be drawn as text.
    const ToolBlock blocks[] = {
        {hostile, hostile, ToolTextOutput{hostile}, true},
        {"edit", "", ToolDiffOutput{"+" + hostile}, false},
        {"read", "", ToolImageOutput{hostile, hostile, std::nullopt}, false},
    };
    // A width of 200 leaves room for the whole text on one line, so a sequence cannot slip past
    // the search by being split at a wrap.
    for (const auto& tool : blocks)
        for (const auto& line : block(tool, true, 200)) {
            // The search is for these sequences and not for any escape byte, because the block's
            // own colours are escape sequences too.
            EXPECT_EQ(line.find("\x1b]"), std::string::npos) << line;
            EXPECT_EQ(line.find("\x1b[2J"), std::string::npos) << line;
        }
}

// Programs colour their output, set titles and redraw progress lines: the sequences go whole,
// and a line shows what the terminal would have left on it.
TEST(ToolBlockView, OutputLosesWholeSequencesAndShowsTheLastStateOfEachLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\x1b[31mred\x1b[0m plain", "red plain"},
        {"\x1b[0m\x1b[01;34mjsonlib\x1b[0m", "jsonlib"},
        {"\x1b[38;2;1;2;3mrgb\x1b[?25l\x1b[2K!", "rgb!"},
        {"\x1b]0;title\x07"
         "after",
         "after"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
        {"a\x1b_Gi=1;AAAA\x1b\\b\x1b^pm\x07"
         "c\x1bXsos\x1b\\d",
         "abcd"},
        {"a\x1b(Bb\x1b"
         "7c\x1b"
         "8d\x1b=e\x1bMf\x1b#8g",
         "abcdefg"},
        // 8-bit introducers as UTF-8 (U+009B CSI, U+009D OSC)
        {"x\xc2\x9b"
         "2Jy\xc2\x9d"
         "0;t\x07z",
         "xyz"},
        // cut off at the end of the output
        {"done\x1b[3", "done"},
        {"done\x1b]0;no end", "done"},
        {"done\x1b", "done"},
        {"done\x1b(", "done"},
        // a control inside a CSI ends the broken sequence and is itself handled
        {"a\x1b[3\tb", "a       b"},
        // carriage returns: the line shows its last state
        {"10%\r100%", "100%"},
        {"10%\r50%\r100%\r\n", "100%\n"},
        {"a\r\n\rb\r", "a\nb"},
        {"x\r\r\n", "x\n"},
        {"\x1b[1mbold\x1b[0m\rbar\x1b[K\r\n", "bar\n"},
        {"\x1b[32m\t1\r\t2", "        2"},
        // backspaces move back over the line being built, and what follows overwrites it
        {"bs abc\b\b\bXYZ", "bs XYZ"},
        {"abc\bX", "abX"},
        {"abc\b\b", "abc"},
        {"_\ba b\bb", "a b"},
        {"|\b/\b-\b\\", "\\"},
        {"\b\bx", "x"},
        {"a\nb\bc", "a\nc"},
        {"\u00e9t\u00e9\b\b\u00e0!", "\u00e9\u00e0!"},
        {"ab\x1b[31m\b\x01"
         "c",
         "ac"},
        {"10%\r50%\b\b\b100%", "100%"},
        {"\tx\by", "        y"},
    };
    // PrintToString escapes the control bytes, so a failure message shows them instead of sending
    // them to the terminal.
    for (auto [raw, shown] : cases)
        EXPECT_EQ(prepare_tool_output(raw), shown) << testing::PrintToString(std::string(raw));
}

TEST(ImageView, ProtocolChoice) {
    // Every variable used by the cases must be listed here. They are cleared before each case, so
    // neither the terminal running the tests nor the previous case can affect the choice.
    const char* names[] = {"TMUX",
                           "TERM",
                           "TERM_PROGRAM",
                           "KITTY_WINDOW_ID",
                           "GHOSTTY_RESOURCES_DIR",
                           "WEZTERM_PANE",
                           "ITERM_SESSION_ID"};
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        ImageProtocol protocol;
    };
    // The first two cases show that tmux or a screen TERM wins over a Kitty variable. Each case
    // needs at least one variable, because the failure message reads the first one.
    const Case cases[] = {
        {{{"TMUX", "x"}, {"KITTY_WINDOW_ID", "1"}}, ImageProtocol::None},
        {{{"TERM", "screen-256color"}, {"KITTY_WINDOW_ID", "1"}}, ImageProtocol::None},
        {{{"KITTY_WINDOW_ID", "1"}}, ImageProtocol::Kitty},
        {{{"TERM_PROGRAM", "WezTerm"}}, ImageProtocol::Kitty},
        {{{"TERM", "xterm-ghostty"}}, ImageProtocol::Kitty},
        {{{"ITERM_SESSION_ID", "w0"}}, ImageProtocol::ITerm2},
        {{{"TERM", "xterm-256color"}}, ImageProtocol::None},
    };
    for (const auto& c : cases) {
        for (const char* name : names) unsetenv(name);
        for (auto [name, value] : c.set) setenv(name, value, 1);
        EXPECT_EQ(choose_image_protocol(), c.protocol) << c.set.front().first;
    }
    // Clears what the last case set, so tests run later in this process do not see it.
    for (const char* name : names) unsetenv(name);
}

TEST(ImageView, SizesFromHeaders) {
    // The lengths are explicit because the headers contain zero bytes, at which a plain C string
    // would end. PNG stores its sizes high byte first: 0x0640 is 1600 and 0x0190 is 400.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x06\x40\0\0\x01\x90\x08\x06\0\0\0", 29);
    // The frame header comes after another segment that has to be skipped by its length, and it
    // gives the height (0x012C = 300) before the width (0x0258 = 600).
    std::string jpeg("\xFF\xD8\xFF\xE0\0\x04xx\xFF\xC0\0\x11\x08\x01\x2C\x02\x58\x03\0\0\0", 22);
    std::string gif("GIF89a\x20\x00\x10\x00", 10);
    std::string webp_lossy("RIFF....WEBPVP8 ..........\x80\x02\xE0\x01", 30);
    // This form stores each size less one, low byte first: 0x3F is 63, so the width is 64, and
    // 0x1F gives 32.
    std::string webp_extended("RIFF....WEBPVP8X........\x3F\x00\x00\x1F\x00\x00", 30);
    // The sizes are packed as two 14-bit fields, each less one. The four bytes read low byte first
    // are 0x0007C063: the low 14 bits are 99, giving 100, and the next 14 are 31, giving 32.
    std::string webp_lossless = std::string("RIFF....WEBPVP8L.....") +
                                std::string("\x63\xC0\x07\x00", 4) + std::string(5, '\0');
    // Unknown, cut off or malformed headers give 800 x 600. The 20-byte PNG ends before its
    // height, and the last JPEG has a segment length of 1, less than the two bytes of the length
    // itself. A GIF of size zero is raised to 1 x 1, so later divisions never see a zero.
    const std::pair<std::string, PixelSize> cases[] = {
        {png, {1600, 400}},
        {jpeg, {600, 300}},
        {gif, {32, 16}},
        {webp_lossy, {640, 480}},
        {webp_extended, {64, 32}},
        {webp_lossless, {100, 32}},
        {"x", {800, 600}},
        {png.substr(0, 20), {800, 600}},
        {std::string("\xFF\xD8\xFF\xE0\0\x01xxxxxxxxxx", 16), {800, 600}},
        {std::string("GIF89a\0\0\0\0", 10), {1, 1}},
    };
    for (const auto& [bytes, size] : cases)
        EXPECT_EQ(image_dimensions(bytes), size) << bytes.size();
}

TEST(ImageView, CellFit) {
    EXPECT_EQ(fit_image_cells(1, 1, 80), (CellSize{60, 30}));
    EXPECT_EQ(fit_image_cells(1600, 400, 80), (CellSize{60, 8}));
    EXPECT_EQ(fit_image_cells(800, 600, 2), (CellSize{1, 1}));
    EXPECT_EQ(fit_image_cells(100, 4000, 20), (CellSize{1, 9}));
}

// A 1 x 1 PNG.
std::string tiny_png_base64() {
    // Just the signature and the size header, without pixel data: enough for lines_for to work out
    // the cells.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
    return base64_encode(png);
}

// lines_for only writes a placement (a=p) that refers to an image id. transmit_new_images then
// turns the first placement of an unsent id into one that carries the data (a=T).
TEST(ImageView, KittyImagesAreSentOnceThenPlaced) {
    InlineImages images;
    const ToolImageOutput image{"pic.png", "image/png", tiny_png_base64()};
    const auto lines = images.lines_for(image, ImageProtocol::Kitty, 40, 3);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 19u);  // 38 x 19 cells
    EXPECT_EQ((*lines)[0], "\x1b_Ga=p,i=1,p=3,c=38,r=19,C=1,q=2\x1b\\");

    // transmit_new_images changes the lines in place, so it gets a copy and the original stays as
    // it was for the second pass.
    std::vector<std::string> painted = *lines;
    images.transmit_new_images(painted);
    EXPECT_TRUE(painted[0].starts_with("\x1b_Ga=T,f=100,q=2,C=1,c=38,r=19,i=1,p=3;"));
    std::vector<std::string> again = *lines;
    images.transmit_new_images(again);
    // Id 1 is already known as sent, so the second pass must leave the placement alone.
    EXPECT_EQ(again, *lines);
    // The same data elsewhere, even at another width, is placed under the same id.
    EXPECT_EQ((*images.lines_for(image, ImageProtocol::Kitty, 80, 4))[0],
              "\x1b_Ga=p,i=1,p=4,c=60,r=30,C=1,q=2\x1b\\");
}

TEST(ImageView, ITermLinesAndFallbacks) {
    InlineImages images;
    // 1600 x 16 pixels at 60 columns is 0.3 of a row, which is raised to one.
    const ToolImageOutput wide{
        "", "image/png",
        base64_encode(
            std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x06\x40\0\0\0\x10\x08\x06\0\0\0", 29))};
    const auto lines = images.lines_for(wide, ImageProtocol::ITerm2, 80, 1);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);  // one row: no cursor move
    EXPECT_TRUE((*lines)[0].starts_with("\x1b]1337;File=inline=1;width=60;"));
    // No protocol, undecodable data and absent data all give no lines, which leaves the caller to
    // draw the text marker.
    EXPECT_FALSE(images.lines_for(wide, ImageProtocol::None, 80, 1));
    EXPECT_FALSE(images.lines_for({"", "image/png", "not base64!"}, ImageProtocol::Kitty, 80, 1));
    EXPECT_FALSE(images.lines_for({"", "image/png", std::nullopt}, ImageProtocol::Kitty, 80, 1));

    // block() takes no protocol, so the environment is set to a terminal without images. The data
    // "%%" is not base64 either.
    unsetenv("TMUX");
    setenv("TERM", "dumb", 1);
    const auto marker = plain_lines(
        block({"read", "a.png", ToolImageOutput{"a.png", "image/png", "%%"}, false}, false, 40));
    ASSERT_EQ(marker.size(), 2u);
    EXPECT_EQ(marker[1], "  \u2502 [image \u00b7 image/png]  a.png          ");
}

}  // namespace
}  // namespace moxel

namespace moxel {
namespace {

TEST(TranscriptToggles, ThinkingFoldsAndToolOutputExpands) {
    const Theme theme = builtin_dark_theme();
    const std::vector<TranscriptEntry> entries{
        {"deep *thought*", std::nullopt, EntryKind::Thinking},
        {"bash: seq", ToolBlock{"bash", "seq", ToolTextOutput{"1\n2\n3\n4\n5\n6\n7"}, false},
         EntryKind::Tool},
    };
    // One cache serves all the renders below, so a change of the flags must not bring back lines
    // drawn under the old ones.
    TranscriptRenderCache cache;
    const auto render = [&](bool expanded, bool collapsed) {
        std::vector<std::string> lines;
        render_transcript(cache, entries, entries.size(), {expanded, collapsed, 30}, theme, lines);
        std::vector<std::string> text;
        for (const auto& line : lines) text.push_back(plain(line));
        return text;
    };
    auto lines = render(false, false);
    EXPECT_EQ(lines[1], " deep thought");
    // A separating line and the thought, a separating line and the tool header, then 6 output
    // lines and the hint: 11.
    EXPECT_EQ(lines.size(), 1 + 1 + 1 + 1 + 6 + 1u);
    lines = render(true, true);
    EXPECT_EQ(lines[1], " Thinking\u2026");
    // Also 11, since the seventh output line takes the place of the hint.
    EXPECT_EQ(lines.size(), 1 + 1 + 1 + 1 + 7u);
    // Going back to the first flags must bring the full thought back from the same cache.
    EXPECT_EQ(render(false, false)[1], " deep thought");
}

}  // namespace
}  // namespace moxel

namespace moxel {
namespace {

TEST(TranscriptWindow, LinesAboveWhatCanReachTheScreenAreLeftEmpty) {
    const Theme theme = builtin_dark_theme();
    const std::vector<TranscriptEntry> entries{
        {"one\ntwo", std::nullopt, EntryKind::Info},
        {"three\nfour", std::nullopt, EntryKind::Info},
    };
    TranscriptRenderCache cache;
    std::vector<std::string> all;
    // Without a fourth option everything is drawn, which gives the reference: two entries of a
    // separating line and two text lines each.
    render_transcript(cache, entries, 2, {false, false, 20}, theme, all);
    ASSERT_EQ(all.size(), 6u);
    // Runs from no visible line to one more than exist, so the cut falls at each position, inside
    // entries as well as between them.
    for (std::size_t shown = 0; shown <= 7; ++shown) {
        // A line already in the vector shows that rendering appends and leaves earlier content
        // alone.
        std::vector<std::string> lines{"before"};
        render_transcript(cache, entries, 2, {false, false, 20, shown}, theme, lines);
        ASSERT_EQ(lines.size(), 7u);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(lines[1 + i], i + shown >= 6 ? all[i] : "") << shown << " " << i;
    }
}

}  // namespace
}  // namespace moxel
