// The frame's pieces: token counts, the status line, the transcript's entries as lines.
#include "cli/src/modes/interactive/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "cli/src/modes/interactive/views/transcript_view.h"
#include "cli/tests/interactive/plain_text.h"
#include "tui/src/ansi.h"

namespace moxel {
namespace {

TEST(Frame, TokenCounts) {
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0"},          {999, "999"},      {1234, "1.2k"},    {12345, "12k"},
        {999500, "1000k"}, {2500000, "2.5M"}, {15000000, "15M"},
    };
    for (auto [count, text] : cases) EXPECT_EQ(format_token_count(count), text) << count;
}

TEST(Frame, StatusLineKeepsTheModelAtTheRightEdge) {
    InteractiveApp app;
    Model model;
    model.id = "claude-x-20250101";
    model.provider = "fake";
    model.context_window = 200000;
    app.models.choose(model, ThinkingLevel::Off);
    app.usage_totals.input = 1234;
    app.usage_totals.output = 56;
    EXPECT_EQ(plain(status_line(app, 60)),
              "\u21911.2k \u219356 0.0%/200k (auto)                          claude-x");
    // Too narrow for both: the model name is cut, two blanks stay between.
    EXPECT_EQ(plain(status_line(app, 30)), "\u21911.2k \u219356 0.0%/200k (auto)  cl");
}

TEST(Frame, DisplayedWorkingFolder) {
    EXPECT_EQ(display_cwd("/home/u", "/home/u"), "~");
    EXPECT_EQ(display_cwd("/home/u/p", "/home/u"), "~/p");
    EXPECT_EQ(display_cwd("/home/user2", "/home/u"), "/home/user2");
}

TEST(TranscriptView, EntriesAndTheirCache) {
    const Theme theme = builtin_dark_theme();
    std::vector<TranscriptEntry> entries{
        {"hello", std::nullopt, EntryKind::User},
        {"first line of a note that wraps\nsecond", std::nullopt, EntryKind::Error},
        {"bash: ls", ToolBlock{"bash", "ls", std::nullopt, false}, EntryKind::Tool},
    };
    TranscriptRenderCache cache;
    std::vector<std::string> lines;
    render_transcript(cache, entries, entries.size(), {false, false, 20}, theme, lines);
    std::vector<std::string> text;
    for (const auto& line : lines) text.push_back(plain(line));
    const std::vector<std::string> expected{
        "", "                    ",   " hello              ",      "                    ",
        "", "\u2717 first line of a", "  note that wraps",         "  second",
        "", "bash ls             ",   "  running\u2026          ",
    };
    EXPECT_EQ(text, expected);

    // An unchanged entry is not rendered again; a changed one is.
    cache.slots[0].lines = {"kept"};
    entries[2].tool->result = ToolTextOutput{"out"};
    lines.clear();
    render_transcript(cache, entries, entries.size(), {false, false, 20}, theme, lines);
    EXPECT_EQ(lines[1], "kept");
    EXPECT_NE(lines.back(), cache.slots[0].lines.back());
}

// A text that grows at its end between frames (the transcript's revision unchanged) is rendered
// from its new end alone, and always as a fresh render of the whole transcript would be; a change
// of another kind, even to a text of the same length, is seen.
TEST(TranscriptView, AGrowingTextLooksAsIfRenderedWhole) {
    const Theme theme = builtin_dark_theme();
    Transcript transcript;
    transcript.push_entry(EntryKind::User, "question");
    transcript.push_entry(EntryKind::Assistant, "");
    const std::string answer =
        "# Title\n\nA paragraph with **bold** and `code`.\n\n- one\n- two\n\n```cpp\nint "
        "x;\n```\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nThe end.";
    TranscriptRenderCache cache;
    const auto render = [&](TranscriptRenderCache& with) {
        std::vector<std::string> lines;
        const auto& entries = std::as_const(transcript).entries();
        render_transcript(with, entries, entries.size(),
                          {false, false, 30, SIZE_MAX, nullptr, transcript.revision()}, theme,
                          lines);
        return lines;
    };
    render(cache);
    for (std::size_t at = 0; at < answer.size(); at += 7) {
        transcript.append_text(1, std::string_view(answer).substr(at, 7));
        TranscriptRenderCache fresh;
        ASSERT_EQ(render(cache), render(fresh)) << "after " << at + 7 << " bytes";
    }
    // Same length, other text: the revision moved, so the text is compared.
    std::string changed = std::as_const(transcript).entries()[1].text.str();
    changed.back() = '!';
    transcript.entries()[1].text = changed;
    TranscriptRenderCache fresh;
    EXPECT_EQ(render(cache), render(fresh));
    EXPECT_EQ(plain(render(cache).back()), " The end!");
}

// A transcript of forty notes, taller than the frames below, and what a frame takes besides.
struct FortyNotes {
    InteractiveApp app;
    Editor editor;
    OverlaySlot overlay;
    CompletionSlot completion;

    FortyNotes() {
        app.theme = builtin_dark_theme();
        for (int i = 0; i < 40; ++i)
            app.view.transcript().push_entry(EntryKind::Info, "note " + std::to_string(i));
    }
};

// The lines a frame leaves out (above the bottom rows + scroll) never change what is shown, at
// any scroll position, with the window at the top, in the middle or at the bottom.
TEST(Frame, LeavingOutUnreachableLinesKeepsEveryWindow) {
    FortyNotes f;
    auto& [app, editor, overlay, completion] = f;
    const std::size_t rows = 12;
    const auto window = [&](std::size_t frame_rows) {
        TranscriptRenderCache cache;
        const auto lines = frame_lines(
            cache, app, FrameInputs{editor, overlay, completion, "~", {40, frame_rows}});
        const std::size_t visible = std::min(lines.size(), rows);
        const std::size_t end =
            lines.size() - std::min<std::size_t>(app.view.scroll(), lines.size() - visible);
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(end - visible),
                                        lines.begin() + static_cast<std::ptrdiff_t>(end));
    };
    for (std::uint64_t scroll : {0, 1, 7, 60, 79, 80, 81, 500}) {
        app.view.scroll_to_bottom();
        app.view.scroll_up(scroll);
        // A frame as tall as everything leaves nothing out.
        EXPECT_EQ(window(rows), window(100000)) << scroll;
    }
}

// An unscrolled frame brings up to date only the entries whose lines reach the screen, from the
// last one up: it shows what rendering them all shows, and an entry changed meanwhile above the
// screen is seen by the next frame that needs every entry, even at the same length.
TEST(TranscriptView, RenderingOnlyTheReachableEntriesShowsTheSameLines) {
    const Theme theme = builtin_dark_theme();
    Transcript transcript;
    for (int i = 0; i < 30; ++i) {
        transcript.push_entry(EntryKind::User, "question " + std::to_string(i));
        transcript.push_entry(EntryKind::Assistant,
                              "answer **" + std::to_string(i) + "**\n\n- one\n- two");
    }
    const auto render = [&](TranscriptRenderCache& with, std::size_t shown_from_end,
                            bool only_reachable, std::size_t* first_counted) {
        std::vector<std::string> lines;
        std::size_t left_out = 0;
        const auto& entries = std::as_const(transcript).entries();
        TranscriptViewOptions options{false,          false,     30,
                                      shown_from_end, &left_out, transcript.revision()};
        options.only_reachable = only_reachable;
        options.first_counted = first_counted;
        render_transcript(with, entries, entries.size(), options, theme, lines);
        return lines;
    };
    const auto everything = [&] {
        TranscriptRenderCache fresh;
        return render(fresh, SIZE_MAX, false, nullptr);
    };

    TranscriptRenderCache cache;
    std::size_t first = 0;
    const auto bottom = render(cache, 12, true, &first);
    EXPECT_GE(first, 56u) << "the bottom 12 lines come from the last few entries";
    EXPECT_FALSE(cache.slots.front().rendered);
    TranscriptRenderCache whole;
    EXPECT_EQ(bottom, render(whole, 12, false, nullptr));

    EXPECT_EQ(render(cache, SIZE_MAX, false, &first), everything());
    EXPECT_EQ(first, 0u);
    transcript.entries()[0].text = "QUESTION 0";
    (void)render(cache, 12, true, nullptr);
    EXPECT_EQ(render(cache, SIZE_MAX, false, nullptr), everything());
    EXPECT_TRUE(plain(render(cache, SIZE_MAX, false, nullptr)[2]).starts_with(" QUESTION 0"));
}

// A view scrolled up right after an unscrolled frame (which counted only the bottom entries) still
// holds still against the lines added since that frame.
TEST(Frame, AViewScrolledUpAfterAnUnscrolledFrameHoldsAgainstNewLines) {
    FortyNotes f;
    auto& [app, editor, overlay, completion] = f;
    const FrameInputs inputs{editor, overlay, completion, "~", {40, 12}};
    Renderer renderer;
    TranscriptRenderCache cache;
    (void)draw_frame(renderer, cache, app, inputs);
    EXPECT_FALSE(cache.slots.front().rendered);
    app.view.transcript().push_entry(EntryKind::Info, "one more");  // a blank line and the note
    app.view.scroll_up(5);
    (void)draw_frame(renderer, cache, app, inputs);
    EXPECT_EQ(app.view.scroll(), 7u);
}

// A user's text is wrapped only as far up as its lines can reach the screen, and those lines are
// the ones a render of the whole text ends with: line ends, tabs and controls are each line's own.
TEST(TranscriptView, AUserTextIsWrappedOnlyWhereItShows) {
    const Theme theme = builtin_dark_theme();
    // One line over many rows, with tabs, a word wider than a row and a control.
    std::string one_long_line;
    for (int i = 0; i < 60; ++i) one_long_line += "word" + std::to_string(i) + (i % 7 ? " " : "\t");
    one_long_line += std::string(50, 'x') + " \x1b[1mend";
    const std::string_view texts[] = {
        one_long_line,
        "one line",
        "a line long enough to be wrapped over several rows of the narrow view\nand another",
        "crlf\r\nends\r\nhere\r",
        "\nstarts and ends with a feed\n",
        "\n\n\n",
        "tab\there\nand\x1b[31mescape\x07\n\xc2\x9b"
        "1m",
        "lone\rreturn\r\r\nnext",
    };
    for (const std::string_view text : texts) {
        std::vector<TranscriptEntry> entries{{SharedText(text), std::nullopt, EntryKind::User}};
        std::vector<std::string> whole;
        TranscriptRenderCache fresh;
        render_transcript(fresh, entries, 1, {false, false, 24}, theme, whole);
        for (std::size_t rows = 1; rows <= whole.size() + 1; ++rows) {
            TranscriptRenderCache cache;
            std::vector<std::string> shown;
            std::size_t left_out = 0;
            TranscriptViewOptions options{false, false, 24, rows, &left_out};
            options.only_reachable = true;
            render_transcript(cache, entries, 1, options, theme, shown);
            const std::size_t kept = std::min(rows, whole.size());
            EXPECT_EQ(shown, std::vector<std::string>(
                                 whole.end() - static_cast<std::ptrdiff_t>(kept), whole.end()))
                << text << " in " << rows << " rows";
        }
    }

    // A pasted text of 10,000 lines under a 12-row screen: a few of its lines are made.
    std::string pasted;
    for (int i = 0; i < 10000; ++i) pasted += "pasted line " + std::to_string(i) + "\n";
    std::vector<TranscriptEntry> entries{{SharedText(pasted), std::nullopt, EntryKind::User}};
    TranscriptRenderCache cache;
    std::vector<std::string> shown;
    std::size_t left_out = 0;
    TranscriptViewOptions options{false, false, 40, 12, &left_out};
    options.only_reachable = true;
    render_transcript(cache, entries, 1, options, theme, shown);
    EXPECT_LT(cache.slots[0].lines.size(), 20u);
    const auto row = [](std::string text) {
        text.resize(40, ' ');
        return text;
    };
    EXPECT_EQ(plain(shown[shown.size() - 3]), row(" pasted line 9999"));
    // The whole of it when every line counts.
    shown.clear();
    render_transcript(cache, entries, 1, {false, false, 40}, theme, shown);
    EXPECT_EQ(shown.size(), 1 + 10003u);
    EXPECT_EQ(plain(shown[2]), row(" pasted line 0"));

    // The same text on one line: a few of its rows are made too.
    std::string one_line = pasted;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    entries = {{SharedText(one_line), std::nullopt, EntryKind::User}};
    TranscriptRenderCache one_line_cache;
    shown.clear();
    render_transcript(one_line_cache, entries, 1, options, theme, shown);
    EXPECT_LT(one_line_cache.slots[0].lines.size(), 20u);
    EXPECT_EQ(plain(shown[shown.size() - 2]), row(" pasted line 9999"));
}

// Scrolling up into a long user text that the frames before had wrapped only in part holds the
// view where the user put it.
TEST(Frame, ScrollingIntoAPartlyWrappedTextHoldsTheView) {
    FortyNotes f;
    auto& [app, editor, overlay, completion] = f;
    std::string pasted;
    for (int i = 0; i < 1000; ++i) pasted += "pasted line " + std::to_string(i) + "\n";
    app.view.transcript().push_entry(EntryKind::User, pasted);
    const FrameInputs inputs{editor, overlay, completion, "~", {40, 12}};
    Renderer renderer;
    TranscriptRenderCache cache;
    (void)draw_frame(renderer, cache, app, inputs);
    EXPECT_TRUE(cache.slots.back().partial);
    app.view.scroll_up(5);
    (void)draw_frame(renderer, cache, app, inputs);
    EXPECT_EQ(app.view.scroll(), 5u);
    EXPECT_FALSE(cache.slots.back().partial);
}

}  // namespace
}  // namespace moxel
