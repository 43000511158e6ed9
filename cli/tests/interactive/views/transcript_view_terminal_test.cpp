// The transcript as a real terminal shows it: tool blocks, diffs, images, hostile text and a
// long streamed answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "cli/tests/interactive/interactive_fixture.h"
#include "cli/tests/support/pty_run.h"
#include "platform/src/image.h"
#include "platform/testing/sample_markdown.h"

namespace moxel::testing {
namespace {

using namespace std::chrono_literals;

// The last SGR sequence starting with `kind` ("38;" foreground, "48;" background) in force
// where `text` first appears in a capture with escapes (tmux writes only changes).
std::string last_style_before(const std::string& screen, const std::string& text,
                              const std::string& kind) {
    const std::size_t at = screen.find(text);
    if (at == std::string::npos) return "missing";
    const std::size_t start = screen.rfind("\x1b[" + kind, at);
    if (start == std::string::npos) return "none";
    return screen.substr(start, screen.find('m', start) + 1 - start);
}

// A streamed answer that asks for one tool call under its own id.
std::string call(const std::string& id, const std::string& name, const Json& arguments) {
    std::string body = tool_call(name, arguments);
    const std::string fixed = "\"call_1\"";
    body.replace(body.find(fixed), fixed.size(), "\"" + id + "\"");
    return body;
}

bool idle_with(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos &&
           screen.find("thinking\u2026") == std::string::npos &&
           screen.find("running ") == std::string::npos;
}

// The hint names the key in force: the default, or the one keybindings.json gives.
TEST(TranscriptViewTerminal, ToolBlocksLimitTheirOutputUntilExpanded) {
    struct Case {
        std::string bindings;  // "" for none
        std::string hint;
        std::string key;
    };
    for (const Case& c :
         {Case{"", "(ctrl+o)", "C-o"}, Case{R"({"app.tools.expand":["f4"]})", "(f4)", "F4"}}) {
        SCOPED_TRACE(c.hint);
        InteractiveFixture f;
        if (!c.bindings.empty()) f.home.write("config/keybindings.json", c.bindings);
        f.server.respond(sse_response(
            tool_call("bash", Json{{"command", "printf 'l1\\nl2\\nl3\\nl4\\nl5\\nl6\\nl7'"}})));
        f.server.respond(sse_response(completion("printed")));
        auto term = f.open({}, 80, 40);
        ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
        term->type("print");
        term->send_keys({"Enter"});
        ASSERT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "printed"); }))
            << term->capture();
        std::string screen = term->capture();
        EXPECT_NE(screen.find("\u2502 l6"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("\u2502 l7"), std::string::npos) << screen;
        EXPECT_NE(screen.find("\u2026 1 more lines " + c.hint), std::string::npos) << screen;

        term->send_keys({c.key});
        ASSERT_TRUE(term->wait_for_text("\u2502 l7")) << term->capture();
        EXPECT_EQ(term->capture().find("more lines"), std::string::npos) << term->capture();
    }
}

TEST(TranscriptViewTerminal, DiffsAreColouredAndFailuresStandOnTheirOwnBackground) {
    InteractiveFixture f;
    std::ofstream(f.project() / "notes.txt") << "keep 1\nold 1\nold 2\nold 3\nold 4\nold 5\nold 6\n"
                                                "old 7\nkeep 2\n";
    f.server.respond(
        sse_response(call("e", "edit",
                          Json{{"path", "notes.txt"},
                               {"oldText", "old 1\nold 2\nold 3\nold 4\nold 5\nold 6\nold 7"},
                               {"newText", "new 1\nnew 2\nnew 3\nnew 4\nnew 5\nnew 6\nnew 7"}})));
    f.server.respond(sse_response(call("b1", "bash", Json{{"command", "echo ok"}})));
    f.server.respond(sse_response(call("b2", "bash", Json{{"command", "echo broken; exit 3"}})));
    f.server.respond(sse_response(completion("edited")));
    auto term = f.open({}, 80, 60);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("edit it");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "edited"); }))
        << term->capture();
    const std::string screen = term->capture();
    // 7 removed and 7 added lines with context and a hunk header: 12 shown, the rest counted.
    const auto lines = screen_lines(screen);
    std::size_t header = 0;
    while (header < lines.size() && !lines[header].starts_with("edit notes.txt")) ++header;
    ASSERT_LT(header + 13, lines.size()) << screen;
    for (std::size_t i = header + 1; i <= header + 12; ++i)
        EXPECT_TRUE(lines[i].starts_with("  \u2502 ")) << lines[i];
    EXPECT_NE(lines[header + 13].find("more lines (ctrl+o)"), std::string::npos) << screen;

    const std::string colours = term->capture_with_escapes();
    const std::string removed = last_style_before(colours, "-old 1", "38;");
    const std::string added = last_style_before(colours, "+new 1", "38;");
    const std::string hunk = last_style_before(colours, "@@ -1", "38;");
    const std::string context = last_style_before(colours, " keep 1", "38;");
    EXPECT_TRUE(removed.starts_with("\x1b[38;")) << colours;
    EXPECT_TRUE(added.starts_with("\x1b[38;")) << colours;
    EXPECT_EQ(std::set<std::string>({removed, added, hunk, context}).size(), 4u) << colours;
    // A failed call is drawn on another background than a successful one.
    const std::string failed = last_style_before(colours, "echo broken", "48;");
    EXPECT_TRUE(failed.starts_with("\x1b[48;")) << colours;
    EXPECT_NE(failed, last_style_before(colours, "echo ok", "48;")) << colours;
}

// Some providers number the calls of each answer afresh: two turns that both ask for "call_1".
TEST(TranscriptViewTerminal, AToolCallIdReusedByALaterTurnShowsEachResultInItsOwnBlock) {
    InteractiveFixture f;
    f.server.respond(sse_response(tool_call("bash", Json{{"command", "echo first-out"}})));
    f.server.respond(sse_response(tool_call("bash", Json{{"command", "echo second-out"}})));
    f.server.respond(sse_response(completion("both ran")));
    auto term = f.open({}, 80, 40);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("run twice");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "both ran"); }))
        << term->capture();
    const std::string screen = term->capture();
    const auto lines = screen_lines(screen);
    for (const std::string word : {"first", "second"}) {
        SCOPED_TRACE(word);
        auto header = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("bash echo " + word + "-out");
        });
        ASSERT_NE(header, lines.end()) << screen;
        ASSERT_NE(header + 1, lines.end()) << screen;
        EXPECT_TRUE((header + 1)->starts_with("  \u2502 " + word + "-out")) << screen;
    }
    EXPECT_EQ(screen.find("running\u2026"), std::string::npos) << screen;
}

TEST(TranscriptViewTerminal, ToolOutputShowsWhatATerminalWouldLeaveOfIt) {
    InteractiveFixture f;
    // Colours, a progress line redrawn after carriage returns, a title, an ls listing in colour
    // and a sequence cut off by the end of the output.
    const std::string command =
        "printf '\\033[31mred\\033[0m plain\\n10%%\\r55%%\\r100%%\\r\\n"
        "\\033]0;title\\007titled\\n\\033[0m\\033[01;34mjsonlib\\033[0m\\ncut\\033[3'";
    f.server.respond(sse_response(tool_call("bash", Json{{"command", command}})));
    f.server.respond(sse_response(completion("printed")));
    auto term = f.open({}, 80, 40);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    const auto title = term->tmux({"display", "-p", "#{pane_title}"});
    term->type("print");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "printed"); }))
        << term->capture();
    const std::string screen = term->capture();
    EXPECT_NE(screen.find("\u2502 red plain\n  \u2502 100%\n  \u2502 titled\n  \u2502 jsonlib\n"
                          "  \u2502 cut\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(term->tmux({"display", "-p", "#{pane_title}"}), title);
}

// A clipboard write, a screen clear and a title change, each carrying `tag`.
std::string hostile(const std::string& tag) {
    return "\x1b]52;c;" + tag + "\x07\x1b[2J" + tag + "z\x1b]0;" + tag + "t\x07";
}
const char* const hostile_printf = "printf '\\033]52;c;T\\007\\033[2JTz\\033]0;Tt\\007'";

// An earlier session whose user message is hostile, then a turn whose tool output, tool error
// and answer are, then a request failing with a hostile error text.
void serve_hostile_session(InteractiveFixture& f) {
    f.server.respond(sse_response(completion("fine")));
    ASSERT_EQ(f.run({"-p", "ask " + hostile("U")}).exit_code, 0);
    f.server.respond(sse_response(call("t1", "bash", Json{{"command", hostile_printf}})));
    f.server.respond(sse_response(
        call("t2", "bash", Json{{"command", std::string(hostile_printf) + "; exit 1"}})));
    f.server.respond(sse_response(completion("answer " + hostile("A"))));
    f.server.respond({.status = 500, .headers = {}, .body = "bad " + hostile("N")});
}

TEST(TranscriptViewTerminal, HostileSequencesNeverReachTheTerminal) {
    InteractiveFixture f;
    serve_hostile_session(f);
    PtyOptions options;
    options.command = f.moxel_command({"--continue"});
    options.environment = f.environment();
    options.environment.push_back("TERM=xterm-256color");
    options.cwd = f.project();
    options.rows = 60;
    auto moxel = PtyRun::start(options);
    ASSERT_TRUE(moxel) << moxel.error();
    ASSERT_TRUE(moxel->read_until_text("(auto)")) << moxel->output();
    moxel->write("go\r");
    ASSERT_TRUE(moxel->read_until_text("answer ")) << moxel->output();
    moxel->write("again\r");
    ASSERT_TRUE(moxel->read_until_text("HTTP 500")) << moxel->output();
    moxel->write("\x04");
    ASSERT_TRUE(moxel->wait_for_exit());
    const std::string& bytes = moxel->output();
    for (std::string_view tag : {"U", "A", "T", "N"}) {
        const std::string t(tag);
        EXPECT_EQ(bytes.find("\x1b]52;c;" + t), std::string::npos) << tag;
        EXPECT_EQ(bytes.find("\x1b[2J" + t), std::string::npos) << tag;
        EXPECT_EQ(bytes.find("\x1b]0;" + t), std::string::npos) << tag;
    }
    EXPECT_EQ(bytes.find("\x1b]52"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b]0;"), std::string::npos);
}

TEST(TranscriptViewTerminal, HostileSequencesShowAsSymbolsOnAnIntactScreen) {
    InteractiveFixture f;
    serve_hostile_session(f);
    auto term = f.open({"--continue"}, 100, 60);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    const auto title = term->tmux({"display", "-p", "#{pane_title}"});
    term->type("go");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "answer "); }))
        << term->capture();
    term->type("again");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("HTTP 500")) << term->capture();
    const std::string screen = term->capture();
    // The user message, the answer and the note show the escapes as symbols.
    EXPECT_NE(screen.find("ask \u241b]52;c;U\u2407\u241b[2JUz"), std::string::npos) << screen;
    EXPECT_NE(screen.find("answer \u241b]52;c;A"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\u241b]52;c;N"), std::string::npos) << screen;
    // Tool output loses its sequences whole.
    EXPECT_NE(screen.find("\u2502 Tz\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("fake-model"), std::string::npos) << screen;
    EXPECT_EQ(term->tmux({"display", "-p", "#{pane_title}"}), title);
    EXPECT_NE(screen.find("ask "), std::string::npos);
}

// A model that takes images, and a 2 x 1 PNG in the project for the read tool.
void serve_image_read(InteractiveFixture& f) {
    Json models{
        {"providers",
         Json{{"fake",
               Json{{"baseUrl", f.server.url() + "/v1"},
                    {"apiKey", "test-key"},
                    {"models", Json::array({Json{{"id", "fake-model"},
                                                 {"input", Json::array({"text", "image"})}}})}}}}}};
    std::ofstream(f.config() / "models.json") << to_json_text(models);
    Image image;
    image.width = 2;
    image.height = 1;
    image.channels = 4;
    image.pixels = PixelBuffer::allocate(8);
    for (std::size_t i = 0; i < 8; ++i) image.pixels.data()[i] = static_cast<std::uint8_t>(40 * i);
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    std::ofstream(f.project() / "pic.png", std::ios::binary) << *png;
    f.server.respond(sse_response(call("r1", "read", Json{{"path", "pic.png"}})));
    f.server.respond(sse_response(completion("looked at it")));
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(TranscriptViewTerminal, KittyImagesAreSentOnceAndPlacedAfterwards) {
    InteractiveFixture f;
    serve_image_read(f);
    PtyOptions options;
    options.command = f.moxel_command({});
    options.environment = f.environment();
    options.environment.push_back("TERM=xterm-kitty");
    options.environment.push_back("KITTY_WINDOW_ID=1");
    options.cwd = f.project();
    auto moxel = PtyRun::start(options);
    ASSERT_TRUE(moxel) << moxel.error();
    ASSERT_TRUE(moxel->read_until_text("(auto)")) << moxel->output();
    moxel->write("look\r");
    ASSERT_TRUE(moxel->read_until_text("looked at it")) << moxel->output();
    // The answer may first show in a frame that still has the busy rows, which push the image's
    // top row off the screen: the image is sent in the frame that brings that row into view.
    ASSERT_TRUE(moxel->read_until([](std::string_view out) {
        return occurrences(out, "\x1b_Ga=T") > 0;
    })) << moxel->output();
    // A 2 x 1 image fills the 60-column box: 60 x 15 cells.
    EXPECT_EQ(occurrences(moxel->output(), "\x1b_Ga=T"), 1u);
    EXPECT_NE(moxel->output().find("\x1b_Ga=T,f=100,q=2,C=1,c=60,r=15,i=1,p="), std::string::npos);
    // Frames with the image in view (typing, then a resize) place it again but never resend it.
    const std::size_t before = moxel->output().size();
    moxel->write("abc");
    ASSERT_TRUE(moxel->read_until_text("abc", before)) << moxel->output();
    const std::size_t before_resize = moxel->output().size();
    moxel->resize(81, 24);
    // Placements of earlier frames do not count: the one after the resize is awaited.
    ASSERT_TRUE(moxel->read_until([&](std::string_view out) {
        return occurrences(out.substr(before_resize), "\x1b_Ga=p,i=1,") > 0;
    })) << moxel->output();
    EXPECT_EQ(occurrences(moxel->output(), "\x1b_Ga=T"), 1u);
}

TEST(TranscriptViewTerminal, InTmuxAnImageShowsAsItsMarker) {
    InteractiveFixture f;
    serve_image_read(f);
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("look");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("looked at it")) << term->capture();
    EXPECT_NE(term->capture().find("read pic.png"), std::string::npos) << term->capture();
    EXPECT_NE(term->capture().find("\u2502 [image \u00b7 image/png]  pic.png"), std::string::npos)
        << term->capture();
}

// `answer` streamed in `count` text deltas.
std::string streamed_in_deltas(const std::string& answer, std::size_t count) {
    const std::size_t size = (answer.size() + count - 1) / count;
    std::string body;
    for (std::size_t at = 0; at < answer.size(); at += size) {
        const std::string piece = answer.substr(at, size);
        body += at + size >= answer.size() ? completion(piece) : text_delta(piece);
    }
    return body;
}

TEST(TranscriptViewTerminal, ALongStreamedAnswerEndsAsAFreshRenderOfIt) {
    const std::string answer = sample_markdown(200 * 1024) + "The very end.";
    for (bool paced : {false, true}) {
        InteractiveFixture f;
        const std::string body = streamed_in_deltas(answer, 2000);
        FakeResponse response = sse_response(body);
        if (paced) {
            response.chunk_size = body.size() / 2000 + 1;
            response.chunk_delay = 1ms;
        }
        f.server.respond(std::move(response));
        auto term = f.open({}, 80, 30);
        ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
        term->type("write a lot");
        term->send_keys({"Enter"});
        ASSERT_TRUE(term->wait_for(
            [](const std::string& s) { return idle_with(s, "The very end."); }, 120s))
            << term->capture();
        const std::string streamed = term->capture();
        // Another width renders every entry afresh; back at this width it must look the same.
        term->resize(81, 30);
        ASSERT_TRUE(term->wait_for([&](const std::string& s) { return s != streamed; }))
            << streamed;
        term->resize(80, 30);
        EXPECT_TRUE(term->wait_for([&](const std::string& s) { return s == streamed; }))
            << "streamed:\n"
            << streamed << "\nfresh:\n"
            << term->capture();
    }
}

}  // namespace
}  // namespace moxel::testing
