// How a turn looks while a tool runs and when it ended otherwise than usual: a refusal, an answer
// cut off by the output limit, thinking with inline markup.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "cli/tests/interactive/interactive_fixture.h"

namespace moxel::testing {
namespace {

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

bool idle_with(const std::string& screen, const std::string& text) {
    return has(screen, text) && !has(screen, "thinking\u2026") && !has(screen, "running ");
}

// The fake model speaking the Anthropic Messages protocol.
void use_anthropic_protocol(InteractiveFixture& f) {
    Json models{
        {"providers", Json{{"fake", Json{{"baseUrl", f.server.url()},
                                         {"api", "anthropic-messages"},
                                         {"apiKey", "test-key"},
                                         {"models", Json::array({Json{{"id", "fake-model"}}})}}}}}};
    std::ofstream(f.config() / "models.json") << to_json_text(models);
}

// A chat-completions chunk with a delta and, when given, a finish reason.
std::string chunk(const Json& delta, std::optional<std::string> finish = std::nullopt) {
    Json choice{{"index", 0}, {"delta", delta}};
    if (finish) choice["finish_reason"] = *finish;
    return "data: " + to_json_text(Json{{"choices", Json::array({choice})}}) + "\n\n";
}

// Whether the text `part` (its first occurrence) is drawn in italics, by following the SGR
// sequences of a capture with escapes up to it.
bool italic_at(const std::string& screen, std::string_view part) {
    const std::size_t end = screen.find(part);
    if (end == std::string::npos) return false;
    bool italic = false;
    for (std::size_t at = screen.find("\x1b["); at < end; at = screen.find("\x1b[", at + 1)) {
        const std::size_t final = screen.find_first_not_of("0123456789;", at + 2);
        if (final == std::string::npos || screen[final] != 'm') continue;
        std::vector<std::string> params{""};
        for (std::size_t i = at + 2; i < final; ++i) {
            if (screen[i] == ';')
                params.emplace_back();
            else
                params.back() += screen[i];
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            const std::string& p = params[i];
            if ((p == "38" || p == "48") && i + 1 < params.size())
                i += params[i + 1] == "2" ? 4 : 2;  // a colour's own parameters
            else if (p == "3")
                italic = true;
            else if (p.empty() || p == "0" || p == "23")
                italic = false;
        }
    }
    return italic;
}

TEST(TurnOutcomes, TheActivityLineNamesTheToolUntilItsResultArrives) {
    InteractiveFixture f;
    // Prints at once, then waits for the test's word to end.
    f.server.respond(sse_response(tool_call(
        "bash", Json{{"command", "echo started; while [ ! -e go-on ]; do sleep 0.05; done"}})));
    f.server.respond(sse_response(completion("all done")));
    auto term = f.open({}, 80, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("run it");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("\u2502 started")) << term->capture();
    // The next frames (the spinner turns every tick) still name the tool.
    const std::string first = term->capture();
    ASSERT_TRUE(term->wait_for([&](const std::string& s) { return s != first; }))
        << term->capture();
    const std::string screen = term->capture();
    EXPECT_TRUE(has(screen, "running bash\u2026")) << screen;
    EXPECT_FALSE(has(screen, "thinking\u2026")) << screen;
    std::ofstream(f.project() / "go-on") << "";
    EXPECT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "all done"); }))
        << term->capture();
}

// A command that asks on the terminal, as sudo and ssh do, finds none: it fails at once with its
// own message, and the prompt never reaches the screen.
TEST(TurnOutcomes, ACommandThatAsksOnTheTerminalFailsWithoutTakingIt) {
    InteractiveFixture f;
    f.server.respond(sse_response(tool_call(
        "bash",
        Json{{"command", "printf '[sudo] %s: ' password > /dev/tty; read line < /dev/tty"}})));
    f.server.respond(sse_response(completion("all done")));
    auto term = f.open({}, 80, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "run it");
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "all done"); }))
        << term->capture();
    const std::string screen = term->capture();
    EXPECT_FALSE(has(screen, "[sudo] password:")) << screen;
    EXPECT_TRUE(has(screen, "/dev/tty: No such device or address")) << screen;
    EXPECT_TRUE(has(screen, "Command exited with code")) << screen;
}

TEST(TurnOutcomes, ARefusalSaysTheModelDeclined) {
    InteractiveFixture f;
    use_anthropic_protocol(f);
    // As the Messages API streams a refusal: no text, the stop reason "refusal".
    f.server.respond(sse_response(
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\","
        "\"usage\":{\"input_tokens\":3,\"output_tokens\":0}}}\n\n"
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
        "\"refusal\"},\"usage\":{\"output_tokens\":1}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"));
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "something forbidden");
    EXPECT_TRUE(term->wait_for_text("\u2717 the model declined to answer (refusal)"))
        << term->capture();
    EXPECT_FALSE(has(term->capture(), "request failed")) << term->capture();
}

TEST(TurnOutcomes, AnAnswerCutOffByTheOutputLimitSaysSo) {
    InteractiveFixture f;
    f.server.respond(sse_response(chunk(Json{{"content", "The list goes on and"}}) +
                                  chunk(Json::object(), "length") + "data: [DONE]\n\n"));
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "list everything");
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return idle_with(s, "The list goes on and");
    })) << term->capture();
    const std::string screen = term->capture();
    EXPECT_TRUE(
        has(screen,
            "The list goes on and\n\n\u00b7 the answer reached the output limit and was cut off"))
        << screen;
}

TEST(TurnOutcomes, ThinkingKeepsItsStyleAfterInlineMarkup) {
    InteractiveFixture f;
    f.server.respond(sse_response(
        chunk(Json{{"reasoning_content", "- first `code` then plain\n\n*em* and after"}}) +
        chunk(Json{{"content", "answer"}}, "stop") + "data: [DONE]\n\n"));
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "think");
    ASSERT_TRUE(term->wait_for([](const std::string& s) { return idle_with(s, "answer"); }))
        << term->capture();
    const std::string screen = term->capture_with_escapes();
    EXPECT_TRUE(italic_at(screen, "first")) << screen;
    EXPECT_TRUE(italic_at(screen, " then plain")) << screen;
    EXPECT_TRUE(italic_at(screen, " and after")) << screen;
    EXPECT_FALSE(italic_at(screen, "answer")) << screen;
}

}  // namespace
}  // namespace moxel::testing
