#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include "agent/tests/scripted_stream.h"
#include "ai/src/model_catalog.h"
#include "cli/src/modes/rpc_wire.h"
#include "cli/tests/rpc_fixture.h"
#include "platform/testing/log_capture.h"

namespace moxel {
namespace {

using testing::RpcHarness;

Json field(const std::string& key, Json value) { return Json{{key, std::move(value)}}; }

std::vector<Json> entries_of(const std::filesystem::path& file) {
    std::vector<Json> entries;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) entries.push_back(*parse_json(line));
    return entries;
}

TEST(RpcLoop, AnswersEachLineInOrderAndSkipsBlankOnes) {
    RpcHarness rpc(false);
    rpc.start();
    rpc.send("");
    rpc.send(" \t ");
    rpc.send(R"({"type":"abort"})"
             "\r");
    rpc.send("{oops");
    rpc.send("[1,2]");
    rpc.send(R"({"id":{"k":[1]},"type":"nonsense"})");
    rpc.send(R"({"id":"p","type":"prompt"})");
    rpc.send(R"({"id":3,"type":"prompt","message":""})");
    rpc.send(R"({"type":"prompt","message":5})");
    EXPECT_EQ(rpc.finish(), 0);

    std::vector<std::string> lines = rpc.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], R"({"id":null,"type":"response","command":"abort","success":true})");
    EXPECT_TRUE(lines[1].starts_with(R"({"type":"response","success":false,"error":"bad json: )"))
        << lines[1];
    EXPECT_EQ(
        lines[2],
        R"({"id":null,"type":"response","command":"","success":false,"error":"unsupported command"})");
    EXPECT_EQ(
        lines[3],
        R"({"id":{"k":[1]},"type":"response","command":"nonsense","success":false,"error":"unsupported command"})");
    EXPECT_EQ(
        lines[4],
        R"({"id":"p","type":"response","command":"prompt","success":false,"error":"empty message"})");
    EXPECT_EQ(
        lines[5],
        R"({"id":3,"type":"response","command":"prompt","success":false,"error":"empty message"})");
    EXPECT_EQ(
        lines[6],
        R"({"id":null,"type":"response","command":"prompt","success":false,"error":"empty message"})");
}

TEST(RpcLoop, PromptRunsWhileCommandsAreServedAndAnswersAfterItsEventsAndPersistence) {
    RpcHarness rpc;
    rpc.start();
    auto request = rpc.prompt(R"({"id":7,"type":"prompt","message":"hi"})");
    ASSERT_TRUE(request);

    // Served while the run waits for the provider.
    Json state = rpc.ask(field("type", "get_state"));
    EXPECT_EQ(state["data"]["isStreaming"], true);
    EXPECT_EQ(state["data"]["messageCount"], 1);
    EXPECT_EQ(rpc.ask(Json{{"id", 8}, {"type", "prompt"}, {"message", "again"}}),
              rpc_error_response(8, "prompt", "a run is already active"));
    for (std::string type : {"set_model", "set_session_name", "compact", "export_html"})
        EXPECT_EQ(rpc.ask(Json{{"id", type}, {"type", type}, {"name", "n"}}),
                  rpc_error_response(type, type, "a run is active; retry when idle"));
    EXPECT_EQ(rpc.ask(Json{{"type", "steer"}, {"message", "also this"}}),
              rpc_ok_response(nullptr, "steer"));

    request->answer_text("hello");
    // The steering message is taken after the first turn.
    auto second = rpc.provider.next_request();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->context.messages.size(), 3u);
    EXPECT_EQ(join_text_blocks(second->context.messages[2].as_user()->content), "also this");
    // While the run holds the agent, the read-only commands see its context as the run grows it.
    Json during = rpc.ask(field("type", "get_messages"))["data"];
    ASSERT_EQ(during.size(), 3u);
    EXPECT_EQ(during[1]["content"][0]["text"], "hello");
    EXPECT_EQ(during[2]["content"][0]["text"], "also this");
    EXPECT_EQ(rpc.ask(field("type", "get_last_assistant_text"))["data"], "hello");
    second->answer_text("done");

    Json line;
    while (!(line = rpc.next_line()).is_null() && line["type"] != "response") {
    }
    EXPECT_EQ(line, rpc_ok_response(7, "prompt"));
    // The whole run's events precede the prompt's response, which is the last line.
    std::vector<std::string> all = rpc.lines();
    auto position = [&](std::string_view text) {
        return std::find_if(all.begin(), all.end(),
                            [&](const std::string& l) { return l.starts_with(text); }) -
               all.begin();
    };
    EXPECT_LT(position(R"({"type":"agent_start")"), position(R"({"type":"agent_end")"));
    EXPECT_EQ(position(R"({"type":"agent_end")"), static_cast<std::ptrdiff_t>(all.size()) - 2);
    EXPECT_EQ(all.back(), to_json_text(rpc_ok_response(7, "prompt")));

    // Persisted before the response was written.
    auto entries = entries_of(rpc.server.session->path());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]["message"]["role"], "user");
    EXPECT_EQ(entries[3]["message"]["role"], "assistant");
    EXPECT_EQ(rpc.server.saver.saved_count(), 4u);

    Json idle = rpc.ask(field("type", "get_state"));
    EXPECT_EQ(idle["data"]["isStreaming"], false);
    EXPECT_EQ(idle["data"]["messageCount"], 4);
    EXPECT_EQ(rpc.ask(field("type", "get_last_assistant_text"))["data"], "done");
    EXPECT_EQ(rpc.finish(), 0);
}

// A tool that runs until the test opens it, and says when it has started.
class GateTool : public Tool {
  public:
    std::string_view name() const override { return "gate"; }
    std::string_view description() const override { return "waits"; }
    Json parameters() const override { return Json{{"type", "object"}}; }
    Result<ToolResult> execute(const std::string&, const Json&, CancelToken cancel,
                               const ToolUpdateSink&) const override {
        started.cancel();
        for (auto waited = 0; waited < 100 && !opened.wait_for(std::chrono::milliseconds(100));
             ++waited)
            if (cancel.is_cancelled()) break;
        return ToolResult{{ContentBlock::text("opened")}, std::nullopt, false};
    }
    CancelToken started;
    CancelToken opened;
};

// While a tool runs, the read-only commands already see the assistant message that called it.
TEST(RpcLoop, ReadOnlyAnswersShowTheCallingMessageWhileItsToolRuns) {
    RpcHarness rpc;
    auto gate = std::make_shared<GateTool>();
    rpc.server.config.tools = {gate};
    rpc.start();
    auto request = rpc.prompt(R"({"id":1,"type":"prompt","message":"open it"})");
    ASSERT_TRUE(request);
    request->answer(testing::assistant({testing::tool_call("c1", "gate")}, StopReason::ToolUse));
    ASSERT_TRUE(gate->started.wait_for(std::chrono::seconds(10)));

    Json during = rpc.ask(field("type", "get_messages"))["data"];
    ASSERT_EQ(during.size(), 2u) << during;
    EXPECT_EQ(during[1]["role"], "assistant");
    EXPECT_EQ(during[1]["content"][0]["type"], "toolCall");
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["messageCount"], 2);

    gate->opened.cancel();
    auto second = rpc.provider.next_request();
    ASSERT_TRUE(second);
    Json after = rpc.ask(field("type", "get_messages"))["data"];
    ASSERT_EQ(after.size(), 3u) << after;
    EXPECT_EQ(after[2]["role"], "toolResult");
    second->answer_text("done");
    EXPECT_EQ(rpc.next_response(), rpc_ok_response(1, "prompt"));
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["messageCount"], 4);
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcLoop, AbortEndsTheRunAsAbortedAndThePromptStillSucceeds) {
    RpcHarness rpc;
    rpc.start();
    auto request = rpc.prompt(R"({"id":"run","type":"prompt","message":"long job"})");
    ASSERT_TRUE(request);
    rpc.send(R"({"id":"stop","type":"abort"})");

    bool saw_abort_response = false, saw_agent_end = false;
    Json line;
    while (!(line = rpc.next_line()).is_null()) {
        if (line["type"] == "response" && line["command"] == "abort") {
            EXPECT_EQ(line, rpc_ok_response("stop", "abort"));
            saw_abort_response = true;
        }
        if (line["type"] == "agent_end") saw_agent_end = true;
        if (line["type"] == "message_end") {
            EXPECT_EQ(line["message"]["stopReason"], "aborted");
        }
        if (line["type"] == "response" && line["command"] == "prompt") break;
    }
    EXPECT_EQ(line, rpc_ok_response("run", "prompt"));
    EXPECT_TRUE(saw_abort_response);
    EXPECT_TRUE(saw_agent_end);
    // The answer cut short is recorded and stays in the context, so that the next prompt does
    // not follow the first one directly.
    EXPECT_EQ(rpc.server.saver.saved_count(), 2u);
    auto next = rpc.prompt(R"({"id":"next","type":"prompt","message":"again"})");
    ASSERT_TRUE(next);
    ASSERT_EQ(next->context.messages.size(), 3u);
    EXPECT_EQ(next->context.messages[1].as_assistant()->stop_reason, StopReason::Aborted);
    next->answer_text("fine");
    EXPECT_EQ(rpc.next_response(), rpc_ok_response("next", "prompt"));
    auto entries = entries_of(rpc.server.session->path());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1]["message"]["stopReason"], "aborted");
    EXPECT_EQ(entries[1]["parentId"], entries[0]["id"]);
    EXPECT_EQ(entries[2]["message"]["role"], "user");
    EXPECT_EQ(entries[2]["parentId"], entries[1]["id"]);
    EXPECT_EQ(rpc.finish(), 0);
}

// SIGTERM or SIGHUP (the terminate token): the running prompt is aborted and answered, its
// messages are recorded, later lines get no answer, and the loop ends with 128 + the signal.
TEST(RpcLoop, TerminationAbortsTheRunAndEndsTheLoop) {
    RpcHarness rpc;
    rpc.start();
    auto request = rpc.prompt(R"({"id":"run","type":"prompt","message":"long job"})");
    ASSERT_TRUE(request);
    rpc.server.terminate.cancel();
    EXPECT_EQ(rpc.next_response(), rpc_ok_response("run", "prompt"));
    rpc.send(R"({"id":"late","type":"abort"})");
    EXPECT_EQ(rpc.finish(), 128 + SIGTERM);
    EXPECT_EQ(rpc.lines().back(), to_json_text(rpc_ok_response("run", "prompt")));
    EXPECT_EQ(rpc.server.saver.saved_count(), 2u);  // the prompt and the answer cut short
}

// A line nested deeper than the reader takes is answered with an error, and serving goes on.
TEST(RpcLoop, DeeplyNestedLineIsAnsweredAndServingGoesOn) {
    RpcHarness rpc(false);
    rpc.start();
    rpc.send(std::string(100'000, '[') + std::string(100'000, ']'));
    EXPECT_EQ(rpc.next_response()["error"],
              "bad json: recursion limit exceeded at line 1 column 513");
    EXPECT_EQ(rpc.ask(field("type", "abort")), rpc_ok_response(nullptr, "abort"));
    EXPECT_EQ(rpc.finish(), 0);
}

// A line that is not UTF-8 is answered like a line that is not JSON; the next line is served.
TEST(RpcLoop, LineThatIsNotUtf8IsAnsweredAndServingGoesOn) {
    RpcHarness rpc(false);
    rpc.start();
    rpc.send("{\"id\":1,\"type\":\"get_state\",\"x\":\"\xff\"}");
    EXPECT_EQ(rpc.next_response()["error"], "bad json: not valid UTF-8");
    EXPECT_EQ(rpc.ask(field("type", "abort")), rpc_ok_response(nullptr, "abort"));
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcLoop, AFailedRunIsLoggedAndThePromptStillEnds) {
    testing::LogCapture log;
    RpcHarness rpc(false);
    rpc.server.config.stream_fn = [](Model, StreamContext, StreamOptions) -> AssistantEventStream {
        throw std::runtime_error("provider exploded");
    };
    rpc.start();
    EXPECT_EQ(rpc.ask(Json{{"id", 1}, {"type", "prompt"}, {"message", "hi"}}),
              rpc_ok_response(1, "prompt"));
    EXPECT_EQ(rpc.finish(), 0);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"moxel_cli::rpc: prompt run failed err=provider exploded"});
}

TEST(RpcLoop, EndOfInputWaitsForTheRunningPrompt) {
    RpcHarness rpc;
    rpc.start();
    auto request = rpc.prompt(R"({"id":1,"type":"prompt","message":"hi"})");
    ASSERT_TRUE(request);
    std::thread closer([&] { EXPECT_EQ(rpc.finish(), 0); });
    request->answer_text("late answer");
    closer.join();
    auto lines = rpc.lines();
    EXPECT_EQ(lines.back(), to_json_text(rpc_ok_response(1, "prompt")));
    EXPECT_EQ(entries_of(rpc.server.session->path()).size(), 2u);
}

// The lines carry no C1 control as it is (U+009B acts as CSI on some terminals): the event lines
// escape them exactly as JSON mode's do, and so do the responses; they read back to the same text.
TEST(RpcLoop, LinesEscapeC1ControlsAsJsonModeDoes) {
    RpcHarness rpc(false);
    rpc.start();
    const std::string answer =
        "a\xc2\x9b"
        "2J b\xc2\x85 c\xc2\xa0"
        "d";
    auto request = rpc.prompt(R"({"id":1,"type":"prompt","message":"hi"})");
    ASSERT_TRUE(request);
    request->answer_text(answer);
    Json line;
    while (!(line = rpc.next_line()).is_null() && line["type"] != "response") {
    }
    EXPECT_EQ(rpc.ask(field("type", "get_last_assistant_text"))["data"], answer);
    const std::string escaped = R"(a\u009b2J b\u0085 c)"
                                "\xc2\xa0"
                                "d";
    std::size_t escaped_lines = 0;
    for (const std::string& written : rpc.lines()) {
        EXPECT_EQ(written.find("\xc2\x9b"), std::string::npos) << written;
        EXPECT_EQ(written.find("\xc2\x85"), std::string::npos) << written;
        if (written.find(escaped) != std::string::npos) ++escaped_lines;
    }
    // message_update, message_end, turn_end, agent_end and the response.
    EXPECT_GE(escaped_lines, 5u);
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcLoop, FollowUpQueuedWhileIdleIsTakenByTheNextPromptAndDroppedByAModelSwitch) {
    RpcHarness rpc(false);
    rpc.start();
    EXPECT_EQ(rpc.ask(Json{{"type", "follow_up"}, {"message", "later"}}),
              rpc_ok_response(nullptr, "follow_up"));
    rpc.send(R"({"type":"prompt","message":"first"})");
    rpc.provider.next_request()->answer_text("one");
    auto follow = rpc.provider.next_request();
    ASSERT_TRUE(follow);
    EXPECT_EQ(join_text_blocks(follow->context.messages.back().as_user()->content), "later");
    follow->answer_text("two");
    EXPECT_EQ(rpc.next_response(), rpc_ok_response(nullptr, "prompt"));

    EXPECT_EQ(rpc.ask(Json{{"type", "follow_up"}, {"message", "dropped"}})["success"], true);
    EXPECT_EQ(rpc.ask(Json{{"type", "set_thinking_level"}, {"level", "off"}})["success"], true);
    auto only = rpc.prompt(R"({"type":"prompt","message":"second"})");
    ASSERT_TRUE(only);
    EXPECT_EQ(join_text_blocks(only->context.messages.back().as_user()->content), "second");
    only->answer_text("three");
    EXPECT_EQ(rpc.next_response(), rpc_ok_response(nullptr, "prompt"));
    // Had the follow-up survived, the run would have asked once more.
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["messageCount"], 6);
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcLoop, PromptsExpandTemplatesBeforeTheEmptyCheck) {
    RpcHarness rpc(false);
    rpc.server.prompt_template_dirs = {
        rpc.dir.write("extra/check.md", "Check the build.").parent_path(),
        rpc.dir.write("blank.md", "")};
    rpc.start();
    EXPECT_EQ(rpc.ask(Json{{"type", "prompt"}, {"message", "/blank"}}),
              rpc_error_response(nullptr, "prompt", "empty message"));
    auto request = rpc.prompt(R"({"type":"prompt","message":"/check"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(join_text_blocks(request->context.messages.back().as_user()->content),
              "Check the build.");
    request->answer_text("ok");
    EXPECT_EQ(rpc.next_response(), rpc_ok_response(nullptr, "prompt"));
    EXPECT_EQ(rpc.finish(), 0);
}

// A prompt with the id and text `text`, answered "answer {text}"; its response.
Json answered_prompt(RpcHarness& rpc, const std::string& text) {
    auto request =
        rpc.prompt(to_json_text(Json{{"id", text}, {"type", "prompt"}, {"message", text}}));
    if (!request) return Json();
    request->answer_text("answer " + text);
    return rpc.next_response();
}

// The session file replaced by a folder, which nobody writes through (root included), until it
// is put back.
class SessionFileAside {
  public:
    explicit SessionFileAside(std::filesystem::path path)
        : path_(std::move(path)), aside_(path_.string() + ".aside") {
        std::filesystem::rename(path_, aside_);
        std::filesystem::create_directory(path_);
    }
    void put_back() {
        std::filesystem::remove(path_);
        std::filesystem::rename(aside_, path_);
    }

  private:
    std::filesystem::path path_;
    std::filesystem::path aside_;
};

// The session file is replaced by a folder (which nobody writes through, root included) for the
// second exchange and put back for the third: the client is told what is unsaved, the commands
// that would drop those messages refuse, and the third exchange catches up, every entry under
// the one before it.
TEST(RpcSaving, AFailedWriteIsToldAndCaughtUpByTheNextPrompt) {
    RpcHarness rpc;
    rpc.start();
    const auto exchange = [&](const std::string& text) { return answered_prompt(rpc, text); };
    EXPECT_EQ(exchange("one"), rpc_ok_response("one", "prompt"));
    const std::filesystem::path path = rpc.server.session->path();
    SessionFileAside failing_disk(path);

    Json told = exchange("two");
    EXPECT_EQ(told["success"], true) << told;
    EXPECT_EQ(told["data"]["unsavedMessages"], 2) << told;
    EXPECT_FALSE(told["data"]["saveError"].get<std::string>().empty()) << told;
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["unsavedMessages"], 2);
    for (std::string type : {"fork", "new_session", "compact"}) {
        SCOPED_TRACE(type);
        Json refused = rpc.ask(field("type", type));
        EXPECT_EQ(refused["success"], false);
        EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
            "2 messages could not be saved to the session file: "))
            << refused;
        EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["messageCount"], 4);
    }
    // A page made meanwhile says what it lacks; once the disk is back, making one saves first.
    const Json export_page{{"type", "export_html"},
                           {"outputPath", (path.parent_path() / "page.html").string()}};
    Json exported = rpc.ask(export_page);
    EXPECT_EQ(exported["success"], true) << exported;
    EXPECT_EQ(exported["data"]["unsavedMessages"], 2) << exported;

    failing_disk.put_back();
    exported = rpc.ask(export_page);
    EXPECT_FALSE(exported["data"].contains("unsavedMessages")) << exported;
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["unsavedMessages"], 0);
    EXPECT_EQ(exchange("three"), rpc_ok_response("three", "prompt"));
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["unsavedMessages"], 0);
    auto entries = entries_of(path);
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(entry["message"]["content"][0]["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "answer one", "two", "answer two", "three",
                                               "answer three"}));
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]["parentId"], entries[i - 1]["id"]) << i;
    EXPECT_EQ(rpc.finish(), 0);
}

// Entries made while the messages before them are unsaved (a name, a thinking level, a model) are
// not written ahead of them: they wait, and land behind them once the disk is back.
TEST(RpcSaving, EntriesMadeWhileMessagesAreUnsavedWaitBehindThem) {
    RpcHarness rpc;
    rpc.start();
    const auto exchange = [&](const std::string& text) { return answered_prompt(rpc, text); };
    EXPECT_EQ(exchange("one"), rpc_ok_response("one", "prompt"));
    const std::filesystem::path path = rpc.server.session->path();
    SessionFileAside failing_disk(path);
    EXPECT_EQ(exchange("two")["data"]["unsavedMessages"], 2);

    Json named = rpc.ask(Json{{"type", "set_session_name"}, {"name", "later"}});
    EXPECT_EQ(named["success"], true) << named;
    EXPECT_EQ(rpc.ask(Json{{"type", "set_thinking_level"}, {"level", "high"}})["success"], true);
    const auto models = ModelCatalog::get().models_of("anthropic");
    ASSERT_FALSE(models.empty());
    Json switched =
        rpc.ask(Json{{"type", "set_model"}, {"provider", "anthropic"}, {"modelId", models[0].id}});
    EXPECT_EQ(switched["success"], true) << switched;
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["unsavedMessages"], 2);

    failing_disk.put_back();
    EXPECT_EQ(exchange("three"), rpc_ok_response("three", "prompt"));
    auto entries = entries_of(path);
    std::vector<std::string> kinds;
    for (const auto& entry : entries)
        kinds.push_back(entry["type"] == "message"
                            ? entry["message"]["content"][0]["text"].get<std::string>()
                            : entry["type"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"one", "answer one", "two", "answer two",
                                               "session_info", "thinking_level_change",
                                               "model_change", "three", "answer three"}));
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]["parentId"], entries[i - 1]["id"]) << i;
    EXPECT_EQ(rpc.finish(), 0);
}

}  // namespace
}  // namespace moxel
