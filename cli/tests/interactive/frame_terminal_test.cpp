// What the frame shows in a real terminal: a long prompt wrapped with its cursor in view, a long
// paste in a few rows, a view that holds still while scrolled up, a wrapped notice.
#include <gtest/gtest.h>

#include "cli/tests/interactive/interactive_fixture.h"

namespace moxel::testing {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(FrameTerminal, ALongPromptWrapsWithItsCursorInView) {
    InteractiveFixture f;
    auto term = f.open({}, 60, 24);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    std::string prompt;
    for (int i = 10; i < 31; ++i) prompt += "word" + std::to_string(i) + " ";
    prompt += "END";
    ASSERT_EQ(prompt.size(), 150u);
    term->type(prompt);
    ASSERT_TRUE(term->wait_for_text("END")) << term->capture();
    const std::string screen = term->capture();
    EXPECT_TRUE(has(screen, "word10 ")) << screen;
    const auto rows = screen_lines(screen);
    const auto cursor = term->cursor();
    ASSERT_TRUE(cursor);
    ASSERT_LT(static_cast<std::size_t>(cursor->y), rows.size());
    // The cursor stands just after the last character typed.
    const std::string& row = rows[static_cast<std::size_t>(cursor->y)];
    EXPECT_TRUE(row.ends_with("END")) << row << "\n" << screen;
    EXPECT_EQ(static_cast<std::size_t>(cursor->x), row.size()) << screen;
    // Every word is on screen once, none cut at the edge.
    for (int i = 10; i < 31; ++i)
        EXPECT_TRUE(has(screen, "word" + std::to_string(i))) << i << "\n" << screen;
}

TEST(FrameTerminal, ALongPasteTakesAFewRowsAndScrollsWithTheCursor) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("the earlier answer")));
    auto term = f.open({}, 80, 24);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "first");
    ASSERT_TRUE(term->wait_for_text("the earlier answer")) << term->capture();
    std::string paste;
    for (int i = 1; i <= 300; ++i) paste += "pasted line " + std::to_string(i) + "\n";
    paste += "pasted end";
    term->paste(paste);
    ASSERT_TRUE(term->wait_for_text("pasted end")) << term->capture();
    std::string screen = term->capture();
    // 40% of 24 rows: 9 editor rows, with the transcript's last rows and the status line.
    EXPECT_TRUE(has(screen, "the earlier answer")) << screen;
    EXPECT_TRUE(has(screen, "(auto)")) << screen;
    EXPECT_TRUE(has(screen, "pasted line 293\n")) << screen;
    EXPECT_FALSE(has(screen, "pasted line 292\n")) << screen;
    for (int i = 0; i < 10; ++i) term->send_keys({"Up"});
    ASSERT_TRUE(term->wait_for_text("pasted line 291\n")) << term->capture();
    screen = term->capture();
    EXPECT_FALSE(has(screen, "pasted line 300\n")) << screen;
    EXPECT_TRUE(has(screen, "(auto)")) << screen;
}

// `count` lines, each its own delta, sent a few milliseconds apart.
FakeResponse slow_answer(int count) {
    std::string body;
    for (int i = 1; i < count; ++i) body += text_delta("answer row " + std::to_string(i) + "\n\n");
    body += completion("The very end.");
    FakeResponse response = sse_response(body);
    response.chunk_size = body.size() / static_cast<std::size_t>(count) + 1;
    response.chunk_delay = 15ms;
    return response;
}

TEST(FrameTerminal, ScrolledUpTheViewHoldsWhileTheAnswerStreams) {
    InteractiveFixture f;
    f.server.respond(slow_answer(400));
    auto term = f.open({}, 80, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "stream");
    ASSERT_TRUE(term->wait_for_text("answer row 40\n")) << term->capture();
    term->send_keys({"PageUp"});
    term->send_keys({"PageUp"});
    ASSERT_TRUE(term->wait_for([&](const std::string& s) { return !has(s, "(auto)"); }))
        << term->capture();
    // Three samples while deltas arrive: the same rows every time.
    const std::string held = term->capture();
    for (int sample = 0; sample < 3; ++sample) {
        EXPECT_FALSE(term->wait_for([&](const std::string& s) { return s != held; }, 500ms))
            << "before:\n"
            << held << "\nafter:\n"
            << term->capture();
    }
    // The rows added meanwhile lie between the view and the bottom now; back there, the view
    // follows the answer to its end.
    term->send_keys(std::vector<std::string>(150, "PageDown"));
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    EXPECT_TRUE(term->wait_for_text("The very end.", 60s)) << term->capture();
    EXPECT_TRUE(has(term->capture(), "answer row 399\n")) << term->capture();
}

// Scrolled up, the editor and the status line are off the screen: typing or pasting brings the
// view back to the bottom first, so what is typed shows where it goes.
TEST(FrameTerminal, TypingWhileScrolledUpBringsTheViewBack) {
    InteractiveFixture f;
    std::string answer;
    for (int i = 1; i <= 60; ++i) answer += "answer row " + std::to_string(i) + "\n\n";
    f.server.respond(sse_response(completion(answer + "The very end.")));
    auto term = f.open({}, 80, 24);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "long");
    ASSERT_TRUE(term->wait_for_text("The very end.")) << term->capture();
    const auto scroll_up = [&] {
        term->send_keys({"PageUp", "PageUp"});
        ASSERT_TRUE(term->wait_for([&](const std::string& s) { return !has(s, "(auto)"); }))
            << term->capture();
    };
    const auto at_bottom_with = [&](std::string_view typed) {
        return term->wait_for([&](const std::string& s) {
            return has(s, "(auto)") && has(s, "The very end.") && has(s, typed);
        });
    };
    ASSERT_NO_FATAL_FAILURE(scroll_up());
    term->type("typed blind");
    EXPECT_TRUE(at_bottom_with("typed blind")) << term->capture();
    ASSERT_NO_FATAL_FAILURE(scroll_up());
    term->paste(" and pasted");
    EXPECT_TRUE(at_bottom_with("typed blind and pasted")) << term->capture();
}

TEST(FrameTerminal, ALongNoticeWrapsOverRows) {
    InteractiveFixture f;
    auto term = f.open({}, 100, 24);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "/logout");
    ASSERT_TRUE(term->wait_for_text("config are unchanged.")) << term->capture();
    const std::string screen = term->capture();
    EXPECT_TRUE(has(screen, " No stored credentials to remove.")) << screen;
    EXPECT_TRUE(has(screen, "environment\n variables and models.json config are unchanged."))
        << screen;
}

}  // namespace
}  // namespace moxel::testing
