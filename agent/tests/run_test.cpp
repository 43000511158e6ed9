/*
 * Runs the agent loop and single tool calls against scripted answers and checks the events, the
 * context and the tools' call counts. A Fixture joins the parts: ScriptedStream plays the model,
 * SleepyTool stands for the work, and Recorder collects what the agent emits. Most tests add
 * answers to the script, call run_agent_loop and then read the recorder; the number of script
 * contexts tells how many requests were made. The ToolCall tests skip the loop and call
 * execute_tool_call directly, and the last test covers queues and lookups.
 */
#include "agent/src/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/src/tool_call.h"
#include "agent/tests/scripted_stream.h"

namespace moxel {
namespace {

using testing::assistant;
using testing::ScriptedStream;
using testing::tool_call;

// A tool that waits for its "delay" argument in milliseconds (or for cancellation) and answers.
class SleepyTool : public Tool {
  public:
    // `sequential` makes a batch holding this tool run one call at a time; `terminate` is passed
    // on in every successful result.
    explicit SleepyTool(std::string name, bool sequential = false, bool terminate = false)
        : name_(std::move(name)), sequential_(sequential), terminate_(terminate) {}
    std::string_view name() const override { return name_; }
    std::string_view description() const override { return "sleeps"; }
    // Both arguments are optional, so a call with an empty object is valid and answers without
    // delay.
    Json parameters() const override {
        return Json::parse(
            R"({"type":"object","properties":{"delay":{"type":"integer"},"fail":{"type":"boolean"}}})");
    }
    bool requires_sequential() const override { return sequential_; }
    // The answer names the call id, so call "x" gives "done x" and a test can tell which call
    // produced a result.
    Result<ToolResult> execute(const std::string& id, const Json& args, CancelToken cancel,
                               const ToolUpdateSink& sink) const override {
        // Counted before the wait, so another thread can see that the call has begun while it is
        // still sleeping.
        ++calls;
        sink.update(Json("working"));
        int delay = args.value("delay", 0);
        // A true result means the token fired, not that the delay ran out; a long delay therefore
        // ends early on cancel.
        if (cancel.wait_for(std::chrono::milliseconds(delay))) return fail("cancelled");
        if (args.value("fail", false)) return fail("it broke");
        return ToolResult{{ContentBlock::text("done " + id)}, std::nullopt, terminate_};
    }
    // Mutable because execute is const, and atomic because calls of one batch may run at the same
    // time and tests read it from other threads.
    mutable std::atomic<int> calls = 0;

  private:
    std::string name_;
    bool sequential_;
    bool terminate_;
};

// Keeps a copy of each event the agent emits. The mutex is there because tools can report from
// several threads at once.
struct Recorder {
    std::mutex mutex;
    std::vector<AgentEvent> events;
    // Gives the event names in order of arrival, with the call id added to tool starts and ends,
    // such as "tool_execution_end:a".
    std::vector<std::string> kinds() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& e : events) {
            std::string name(agent_event_kind_name(e.kind));
            if (e.kind == AgentEventKind::ToolExecutionStart ||
                e.kind == AgentEventKind::ToolExecutionEnd)
                name += ":" + e.tool_call_id;
            // Progress updates are left out because their place among the events of concurrent
            // calls is not fixed.
            if (e.kind == AgentEventKind::ToolExecutionUpdate) continue;
            names.push_back(name);
        }
        return names;
    }
};

// The agent is declared last and so destroyed first: its listener and stream function use the
// members above it.
struct Fixture {
    ScriptedStream script;
    Recorder recorder;
    std::shared_ptr<SleepyTool> tool = std::make_shared<SleepyTool>("sleepy");
    std::unique_ptr<Agent> agent;

    // With no tools given, the agent gets the fixture's own `tool`. A test that passes its own
    // list must count calls on its own objects, since `tool` then takes no part.
    explicit Fixture(std::vector<ToolPtr> tools = {}) {
        AgentConfig config;
        config.model.api = "fake-api";
        config.model.provider = "fake";
        config.model.id = "fake-model";
        config.stream_fn = script.fn();
        config.tools = tools.empty() ? std::vector<ToolPtr>{tool} : tools;
        agent = std::make_unique<Agent>(std::move(config));
        agent->subscribe([this](const AgentEvent& e) {
            std::lock_guard lock(recorder.mutex);
            recorder.events.push_back(e);
        });
        // Puts the prompt into the context without an event, so every recording starts with
        // agent_start and every context holds one message more than the run adds.
        agent->append_user_message("go");
    }
    // The newest event of a kind, or a default event if none came. It takes no lock, so call it
    // only after the run has returned.
    AgentEvent last_of(AgentEventKind kind) {
        for (auto it = recorder.events.rbegin(); it != recorder.events.rend(); ++it)
            if (it->kind == kind) return *it;
        return {};
    }
};

using Kinds = std::vector<std::string>;

// The plainest run: one request, one answer. The first turn has no turn_start event.
TEST(TurnLoop, AnswerWithoutTools) {
    Fixture f;
    f.script.add(assistant({ContentBlock::text("hi")}));
    auto result = run_agent_loop(*f.agent, CancelToken());
    EXPECT_EQ(f.recorder.kinds(),
              (Kinds{"agent_start", "message_start", "message_update", "message_update",
                     "message_update", "message_end", "turn_end", "agent_end"}));
    // agent_end lists only what the run added, here the answer; the context also holds the prompt
    // and so has two messages.
    EXPECT_EQ(f.last_of(AgentEventKind::AgentEnd).messages.size(), 1u);
    EXPECT_EQ(join_text_blocks(result.content), "hi");
    EXPECT_EQ(f.agent->messages.size(), 2u);
}

TEST(TurnLoop, TwoToolsThenAnAnswer) {
    Fixture f;
    f.script.add(
        assistant({tool_call("a", "sleepy"), tool_call("b", "sleepy")}, StopReason::ToolUse));
    f.script.add(assistant({ContentBlock::text("ok")}));
    run_agent_loop(*f.agent, CancelToken());
    Kinds kinds = f.recorder.kinds();
    Kinds expected_prefix{"agent_start",    "message_start",          "message_update",
                          "message_update", "message_update",         "message_update",
                          "message_end",    "tool_execution_start:a", "tool_execution_start:b"};
    ASSERT_GE(kinds.size(), expected_prefix.size());
    // Only the beginning is compared, because the two calls may end in either order.
    EXPECT_EQ(Kinds(kinds.begin(), kinds.begin() + expected_prefix.size()), expected_prefix);
    // The one turn_start belongs to the second turn, the one with the answer.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "turn_start"), 1);
    auto end = f.last_of(AgentEventKind::AgentEnd);
    // The first answer, the results of a and b, and the final answer.
    ASSERT_EQ(end.messages.size(), 4u);
    EXPECT_TRUE(end.messages[0].as_assistant());
    EXPECT_EQ(end.messages[1].as_tool_result()->tool_call_id, "a");
    EXPECT_EQ(end.messages[2].as_tool_result()->tool_call_id, "b");
    EXPECT_TRUE(end.messages[3].as_assistant());
    ASSERT_TRUE(f.script.contexts[0].tools);
    EXPECT_EQ(f.script.contexts[0].tools->at(0).name, "sleepy");
}

// The delay of 300 ms makes the first call end after the second. End events follow completion,
// while the results the model gets follow the order of its calls.
TEST(TurnLoop, ConcurrentCallsEndInCompletionOrderButResultsKeepCallOrder) {
    Fixture f;
    f.script.add(
        assistant({tool_call("slow", "sleepy", Json{{"delay", 300}}), tool_call("fast", "sleepy")},
                  StopReason::ToolUse));
    f.script.add(assistant({ContentBlock::text("ok")}));
    run_agent_loop(*f.agent, CancelToken());
    Kinds kinds = f.recorder.kinds();
    auto pos = [&](const std::string& k) {
        return std::find(kinds.begin(), kinds.end(), k) - kinds.begin();
    };
    EXPECT_LT(pos("tool_execution_end:fast"), pos("tool_execution_end:slow"));
    auto turn_end = f.recorder.events;
    // The run has two turns; the tool results belong to the first, so the search goes from the
    // front.
    auto first_turn_end = std::find_if(turn_end.begin(), turn_end.end(), [](const AgentEvent& e) {
        return e.kind == AgentEventKind::TurnEnd;
    });
    ASSERT_EQ(first_turn_end->tool_results.size(), 2u);
    EXPECT_EQ(first_turn_end->tool_results[0].tool_call_id, "slow");
    EXPECT_EQ(first_turn_end->tool_results[1].tool_call_id, "fast");
    // Each end carries its result message as it joins the context, for a session to record it.
    for (const auto& event : f.recorder.events) {
        if (event.kind != AgentEventKind::ToolExecutionEnd) continue;
        ASSERT_TRUE(event.message && event.message->as_tool_result());
        const auto& result = *event.message->as_tool_result();
        // Index 0 is "slow" and index 1 "fast", in call order.
        EXPECT_EQ(result, first_turn_end->tool_results[result.tool_call_id == "slow" ? 0 : 1]);
    }
}

// A tool that works on the file named by its "file" argument.
class FileSleepyTool : public SleepyTool {
  public:
    FileSleepyTool() : SleepyTool("filed") {}
    // The key is the "file" argument as given; a call without one shares no key and may run beside
    // any other.
    std::optional<std::string> file_key(const Json& args) const override {
        if (!args.contains("file")) return std::nullopt;
        return args["file"].get<std::string>();
    }
};

// Call a2 has no delay and would end before a1 if it did not wait for it. Call b works on another
// file and ends while a1 still sleeps.
TEST(TurnLoop, CallsOnOneFileRunInCallOrderWhileOtherFilesGoOn) {
    Fixture f({std::make_shared<FileSleepyTool>()});
    f.script.add(assistant({tool_call("a1", "filed", Json{{"file", "a"}, {"delay", 300}}),
                            tool_call("b", "filed", Json{{"file", "b"}}),
                            tool_call("a2", "filed", Json{{"file", "a"}})},
                           StopReason::ToolUse));
    f.script.add(assistant({ContentBlock::text("ok")}));
    run_agent_loop(*f.agent, CancelToken());
    Kinds ends;
    for (const auto& kind : f.recorder.kinds())
        if (kind.starts_with("tool_execution_end")) ends.push_back(kind);
    EXPECT_EQ(ends,
              (Kinds{"tool_execution_end:b", "tool_execution_end:a1", "tool_execution_end:a2"}));
}

TEST(TurnLoop, SequentialToolRunsTheBatchInOrderAndCancelStopsTheRest) {
    auto seq = std::make_shared<SleepyTool>("seq", true);
    Fixture f({seq});
    // The ten-second delay keeps the first call running until the cancel arrives; the test does
    // not wait it out.
    f.script.add(assistant({tool_call("a", "seq", Json{{"delay", 10000}}), tool_call("b", "seq")},
                           StopReason::ToolUse));
    CancelToken cancel;
    // Cancel once the first call runs, however slowly the machine reaches it.
    std::jthread canceller([&] {
        while (seq->calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel.cancel();
    });
    run_agent_loop(*f.agent, cancel);
    // The batch runs one call at a time, so b had not begun when the cancel came and must not
    // begin after it.
    EXPECT_EQ(seq->calls, 1);
    Kinds kinds = f.recorder.kinds();
    // A call that never began gets no end event either, yet the run still closes with agent_end.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "tool_execution_end:b"), 0);
    EXPECT_EQ(kinds.back(), "agent_end");
}

// The message brings no content, so no message_start comes first, but its message_end and turn_end
// are still emitted.
TEST(TurnLoop, ErrorOnlyStreamGivesMessageEndWithoutStart) {
    Fixture f;
    f.script.add(assistant({}, StopReason::Error));
    run_agent_loop(*f.agent, CancelToken());
    EXPECT_EQ(f.recorder.kinds(), (Kinds{"agent_start", "message_end", "turn_end", "agent_end"}));
}

// A stream cut short ends in an error: its tool calls (their arguments possibly cut too) never
// run, and the run ends with the message kept.
TEST(TurnLoop, ToolCallsOfAnErrorMessageNeverRun) {
    Fixture f;
    auto cut =
        assistant({ContentBlock::text("Writing"), tool_call("a", "sleepy")}, StopReason::Error);
    cut.error_message = "stream cut";
    f.script.add(cut);
    // This answer must stay unused: a second request would take it and show up in the contexts.
    f.script.add(assistant({ContentBlock::text("never asked")}));
    run_agent_loop(*f.agent, CancelToken());
    EXPECT_EQ(f.tool->calls, 0);
    EXPECT_EQ(f.script.contexts.size(), 1u);
    Kinds kinds = f.recorder.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "tool_execution_start:a"), 0);
    // The failed message is the only one the run added; its tool call has no result beside it.
    auto end = f.last_of(AgentEventKind::AgentEnd);
    ASSERT_EQ(end.messages.size(), 1u);
    EXPECT_EQ(end.messages[0].as_assistant()->stop_reason, StopReason::Error);
}

TEST(TurnLoop, AbortDuringTheStreamDropsTheMessage) {
    Fixture f;
    CancelToken cancel;
    auto aborted = assistant({}, StopReason::Aborted);
    aborted.error_message = "request aborted";
    // Cancelled before the run starts, unlike in the next test, where the abort comes during the
    // request.
    cancel.cancel();
    f.script.add(aborted);
    auto result = run_agent_loop(*f.agent, cancel);
    EXPECT_EQ(f.recorder.kinds(), (Kinds{"agent_start", "agent_end"}));
    // The context holds no assistant message to return, so the result is an empty one that carries
    // the api of the configured model.
    EXPECT_EQ(result.api, "fake-api");
    EXPECT_TRUE(result.content.empty());
}

TEST(TurnLoop, AbortedStreamIsAnnouncedButNotKept) {
    Fixture f;
    auto aborted = assistant({}, StopReason::Aborted);
    // The provider noticed the abort: the run token is cancelled through the agent's own token.
    f.agent->config.stream_fn = [&, inner = f.script.fn()](Model m, StreamContext c,
                                                           StreamOptions o) {
        // Fires when the request is made, so the loop has already started its turn. The caller's
        // own token is never cancelled here.
        f.agent->abort_token().cancel();
        return inner(std::move(m), std::move(c), std::move(o));
    };
    f.script.add(aborted);
    run_agent_loop(*f.agent, CancelToken());
    // The message is announced with message_end, but no turn_end follows and agent_end lists
    // nothing.
    EXPECT_EQ(f.recorder.kinds(), (Kinds{"agent_start", "message_end", "agent_end"}));
    EXPECT_TRUE(f.last_of(AgentEventKind::AgentEnd).messages.empty());
}

// A cancel that lands after the answer arrived whole keeps the answer: it joins the context and
// agent_end, its turn ends, and its tool calls are not run; the run then ends.
TEST(TurnLoop, CancelAfterAWholeAnswerKeepsItAndRunsNoTools) {
    // The rule must hold for every way a whole answer can stop, including the two that would
    // otherwise lead to tool calls or an error.
    for (StopReason reason :
         {StopReason::Stop, StopReason::ToolUse, StopReason::Length, StopReason::Error}) {
        SCOPED_TRACE(stop_reason_name(reason));
        Fixture f;
        CancelToken cancel;
        f.agent->config.stream_fn = [&, inner = f.script.fn()](Model m, StreamContext c,
                                                               StreamOptions o) {
            // The stream is made before the cancel, so the answer is already complete when the
            // token fires.
            auto stream = inner(std::move(m), std::move(c), std::move(o));
            cancel.cancel();  // the provider has sent everything already
            return stream;
        };
        f.script.add(assistant({ContentBlock::text("answer"), tool_call("a", "sleepy")}, reason));
        f.script.add(assistant({ContentBlock::text("never asked")}));
        auto result = run_agent_loop(*f.agent, cancel);
        EXPECT_EQ(join_text_blocks(result.content), "answer");
        EXPECT_EQ(f.tool->calls, 0);
        EXPECT_EQ(f.script.contexts.size(), 1u);
        Kinds kinds = f.recorder.kinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "tool_execution_start:a"), 0);
        // The end of the recording is checked rather than all of it, since the updates before it
        // are not the point here.
        EXPECT_EQ(Kinds(kinds.end() - 3, kinds.end()),
                  (Kinds{"message_end", "turn_end", "agent_end"}));
        // The call was not run and no result was made up for it.
        EXPECT_TRUE(f.last_of(AgentEventKind::TurnEnd).tool_results.empty());
        auto end = f.last_of(AgentEventKind::AgentEnd);
        ASSERT_EQ(end.messages.size(), 1u);
        EXPECT_EQ(end.messages[0].as_assistant()->stop_reason, reason);
        // The prompt and the answer; the answer in the context is the same message that agent_end
        // lists.
        ASSERT_EQ(f.agent->messages.size(), 2u);
        EXPECT_EQ(f.agent->messages[1], end.messages[0]);
    }
}

// A request that starts when its stream is read runs on the loop's own thread: every event
// reaches the listeners there as the provider pushes it, complete and in order.
TEST(TurnLoop, DeferredRequestRunsOnTheLoopsThreadAndEveryDeltaArrivesInOrder) {
    Fixture f;
    std::thread::id request_thread;
    f.agent->config.stream_fn = [&](Model, StreamContext, StreamOptions) {
        // The function given here runs when the stream is read, not when it is created, which is
        // why the thread is noted inside it.
        return AssistantEventStream::deferred(
            [&](AssistantEventSender tx) {
                request_thread = std::this_thread::get_id();
                AssistantMessage message = assistant({});
                // Each push takes the event and the message as it stands, so the message must be
                // extended before its delta is pushed.
                tx.push(AssistantMessageEvent::start(), message);
                message.content.push_back(ContentBlock::text(""));
                tx.push(AssistantMessageEvent::block_start(AssistantEventKind::TextStart, 0),
                        message);
                // Sends "0 ", "1 " and so on up to "299 ", so a lost or swapped delta changes the
                // joined text.
                for (int i = 0; i < 300; ++i) {
                    const std::string delta = std::to_string(i) + " ";
                    message.content[0].as_text()->text.append(delta);
                    tx.push(
                        AssistantMessageEvent::block_delta(AssistantEventKind::TextDelta, 0, delta),
                        message);
                }
                tx.push(AssistantMessageEvent::done("stop", message), message);
            },
            CancelToken());
    };
    std::vector<std::thread::id> listener_threads;
    // Notes the thread of each event; the list needs no lock as long as the loop calls its
    // listeners on its own thread, which the checks below confirm.
    f.agent->subscribe(
        [&](const AgentEvent&) { listener_threads.push_back(std::this_thread::get_id()); });
    const AssistantMessage result = run_agent_loop(*f.agent, CancelToken());
    EXPECT_EQ(request_thread, std::this_thread::get_id());
    for (const auto& thread : listener_threads) EXPECT_EQ(thread, std::this_thread::get_id());
    std::string streamed;
    int deltas = 0;
    for (const AgentEvent& event : f.recorder.events) {
        if (event.kind != AgentEventKind::MessageUpdate ||
            event.assistant_event->kind != AssistantEventKind::TextDelta)
            continue;
        ++deltas;
        streamed += event.assistant_event->delta;
        // Every update carries the whole text so far, which must equal the deltas joined up to
        // that point.
        EXPECT_EQ(join_text_blocks(event.message->as_assistant()->content), streamed);
    }
    EXPECT_EQ(deltas, 300);
    EXPECT_EQ(join_text_blocks(result.content), streamed);
    EXPECT_EQ(f.recorder.kinds().front(), "agent_start");
    EXPECT_EQ(f.recorder.kinds()[1], "message_start");
}

// The taking listener gets every event whole, after the listeners that only look at it.
TEST(TurnLoop, TheTakingListenerGetsEachEventLast) {
    Fixture f;
    f.script.add(assistant({ContentBlock::text("hi")}));
    std::vector<AgentEvent> taken;
    std::vector<std::size_t> seen_before;  // the events the recorder had when one was taken
    // This listener receives the event as an rvalue and may move it away, so it has to come after
    // those that only read it.
    f.agent->subscribe_taking([&](AgentEvent&& event) {
        seen_before.push_back(f.recorder.events.size());
        taken.push_back(std::move(event));
    });
    run_agent_loop(*f.agent, CancelToken());
    ASSERT_EQ(taken.size(), f.recorder.events.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // When event i is taken the recorder already holds it, so its count is i + 1: the first
        // event is taken with one recorded.
        EXPECT_EQ(seen_before[i], i + 1);
        EXPECT_EQ(taken[i].kind, f.recorder.events[i].kind);
        EXPECT_EQ(taken[i].message, f.recorder.events[i].message);
        // Both must agree on having a stream event before the deltas are compared.
        EXPECT_EQ(taken[i].assistant_event.has_value(),
                  f.recorder.events[i].assistant_event.has_value());
        if (taken[i].assistant_event) {
            EXPECT_EQ(taken[i].assistant_event->delta, f.recorder.events[i].assistant_event->delta);
        }
    }
}

// Both results ask to terminate, so no second request is made to show them to the model. The
// script holds only one answer for that reason.
TEST(TurnLoop, BatchWhoseResultsAllTerminateEndsTheRun) {
    auto stopper = std::make_shared<SleepyTool>("stop", false, true);
    Fixture f({stopper});
    f.script.add(assistant({tool_call("a", "stop"), tool_call("b", "stop")}, StopReason::ToolUse));
    run_agent_loop(*f.agent, CancelToken());
    EXPECT_EQ(f.script.contexts.size(), 1u);
}

TEST(TurnLoop, SteeringOneAtATimeVersusAll) {
    // One at a time, the three messages need three requests; with All they go out together in the
    // first.
    for (auto mode : {QueueMode::OneAtATime, QueueMode::All}) {
        Fixture f;
        f.agent->config.steering_mode = mode;
        for (auto text : {"s1", "s2", "s3"})
            f.agent->steering_queue()->push(user_message_from_text(text));
        // Enough answers for the longer case; the All case uses only the first.
        for (int i = 0; i < 3; ++i) f.script.add(assistant({ContentBlock::text("ok")}));
        run_agent_loop(*f.agent, CancelToken());
        // The first request sees the prompt and one or all three steering messages.
        EXPECT_EQ(f.script.contexts[0].messages.size(), mode == QueueMode::All ? 4u : 2u);
        EXPECT_EQ(f.script.contexts.size(), mode == QueueMode::All ? 1u : 3u);
    }
}

// The run has three turns: the tool call, the answer "first" and, because of the queued message,
// the answer "second".
TEST(TurnLoop, FollowUpQueuedDuringTheRunStartsAnotherTurn) {
    Fixture f;
    f.script.add(assistant({tool_call("a", "sleepy")}, StopReason::ToolUse));
    f.script.add(assistant({ContentBlock::text("first")}));
    f.script.add(assistant({ContentBlock::text("second")}));
    f.agent->config.after_turn = [&](const TurnContext& turn) -> std::optional<AfterTurnResult> {
        // Only the first turn has tool results, so the message is queued once; without this
        // condition every turn would queue another.
        if (!turn.tool_results.empty())
            f.agent->follow_up_queue()->push(user_message_from_text("more"));
        return std::nullopt;
    };
    auto result = run_agent_loop(*f.agent, CancelToken());
    EXPECT_EQ(join_text_blocks(result.content), "second");
    Kinds kinds = f.recorder.kinds();
    // Three turns give two turn_start events, as the first turn has none.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "turn_start"), 2);
}

// When the output limit ends an answer, only its last call can be cut off. Call a runs as usual,
// and b gets the error text instead.
TEST(TurnLoop, CutOffToolCallIsNotExecuted) {
    Fixture f;
    f.script.add(
        assistant({tool_call("a", "sleepy"), tool_call("b", "sleepy")}, StopReason::Length));
    f.script.add(assistant({ContentBlock::text("ok")}));
    run_agent_loop(*f.agent, CancelToken());
    EXPECT_EQ(f.tool->calls, 1);
    auto end = f.last_of(AgentEventKind::AgentEnd);
    // The order is answer, result of a, result of b, so index 2 is the cut call.
    const auto* cut = end.messages[2].as_tool_result();
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->is_error);
    EXPECT_EQ(join_text_blocks(cut->content), kCutOffToolCallError);
}

TEST(ToolCall, FailureTexts) {
    Fixture f;
    // A reference, so hooks set further down apply to the calls after them.
    AgentConfig& config = f.agent->config;
    auto emitter = f.agent->emitter();
    // Runs one call and returns its error text, after checking that it failed and does not ask to
    // end the run.
    auto text_of = [&](ToolCallRequest call) {
        auto outcome = execute_tool_call(config, emitter, std::move(call), CancelToken());
        EXPECT_TRUE(outcome.message.is_error);
        EXPECT_FALSE(outcome.terminate);
        return join_text_blocks(outcome.message.content);
    };
    EXPECT_EQ(text_of({"1", "nope", Json::object()}), "Tool 'nope' not found");
    // "soon" cannot become an integer, so coercion leaves it a string and validation refuses it.
    // Only the start is compared, as the rest is the validator's wording.
    EXPECT_TRUE(text_of({"2", "sleepy", Json{{"delay", "soon"}}})
                    .starts_with("Invalid arguments for 'sleepy': "));
    EXPECT_EQ(text_of({"3", "sleepy", Json{{"fail", true}}}), "it broke");
    config.before_tool_call_async = [](const std::string&, const Json&) {
        return std::optional<std::string>("later");
    };
    EXPECT_EQ(text_of({"4", "sleepy", Json::object()}), "Tool 'sleepy' blocked: later");
    // The async hook is still set and would answer "later"; getting "no" shows that
    // before_tool_call is asked first.
    config.before_tool_call = [](const std::string&, const Json&) {
        return std::optional<std::string>("no");
    };
    EXPECT_EQ(text_of({"5", "sleepy", Json::object()}), "Tool 'sleepy' blocked: no");
    // Only the call that failed with "it broke" reached the tool; the others were refused before
    // it.
    EXPECT_EQ(f.tool->calls, 1);
}

// An unknown name is shown as it was asked: its control characters as symbols, so that a
// terminal showing the error neither takes them as commands nor hides them.
TEST(ToolCall, UnknownNameKeepsItsControlCharactersVisible) {
    Fixture f;
    auto emitter = f.agent->emitter();
    // Covers escape, bell, tab, newline, delete and carriage return. The bytes C2 9B encode one
    // control character and become a single replacement mark, while the letter in the last case
    // shows that ordinary multi-byte text is kept.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"ba\x1b]0;x\x07sh", "ba␛]0;x␇sh"}, {"\x1b[2Jbash", "␛[2Jbash"}, {"ba\tsh\n", "ba␉sh␊"},
        {"ba\x7fsh\r", "ba␡sh␍"},           {"ba\xc2\x9bsh", "ba�sh"},   {"bäsh", "bäsh"},
    };
    for (const auto& c : cases) {
        auto outcome = execute_tool_call(f.agent->config, emitter, {"1", c.name, Json::object()},
                                         CancelToken());
        EXPECT_EQ(join_text_blocks(outcome.message.content), "Tool '" + c.shown + "' not found");
        // Only the error text is rewritten; the message keeps the name exactly as the model sent
        // it.
        EXPECT_EQ(outcome.message.tool_name, c.name);
    }
}

TEST(ToolCall, AfterHookCanTurnSuccessIntoErrorAndResultFallsBackToText) {
    auto stopper = std::make_shared<SleepyTool>("stop", false, true);
    Fixture f({stopper});
    auto emitter = f.agent->emitter();
    auto outcome =
        execute_tool_call(f.agent->config, emitter, {"x", "stop", Json::object()}, CancelToken());
    // Without a hook the tool's wish to terminate passes through.
    EXPECT_TRUE(outcome.terminate);
    auto end = f.last_of(AgentEventKind::ToolExecutionEnd);
    // The tool gives no details, so the event's result is the text itself.
    EXPECT_EQ(end.result, Json("done x"));
    EXPECT_EQ(end.text, "done x");
    // Sets only is_error, so content, details and terminate keep the tool's values when the
    // outcome is finished.
    f.agent->config.after_tool_call = [](const std::string&, const Json&, const ToolResult&, bool) {
        AfterToolCallResult changed;
        changed.is_error = true;
        return std::optional(changed);
    };
    outcome =
        execute_tool_call(f.agent->config, emitter, {"y", "stop", Json::object()}, CancelToken());
    EXPECT_TRUE(outcome.message.is_error);
    // The tool still asked to terminate, but a result turned into an error no longer ends the run.
    EXPECT_FALSE(outcome.terminate);
}

TEST(Agent, QueuesTextsAndLookups) {
    auto queue = std::make_shared<MessageQueue>();
    for (auto t : {"a", "b", "c"}) queue->push(user_message_from_text(t));
    // One of the three messages leaves, so the call with All gets the other two and the call after
    // it finds nothing.
    EXPECT_EQ(dequeue_messages(queue, QueueMode::OneAtATime).size(), 1u);
    EXPECT_EQ(dequeue_messages(queue, QueueMode::All).size(), 2u);
    EXPECT_TRUE(dequeue_messages(queue, QueueMode::All).empty());
    queue->push(UserMessage{{ContentBlock::text("a"), ContentBlock::text("b")}, 0});
    queue->push(assistant({ContentBlock::text("x")}));
    std::vector<std::string> texts;
    take_queued_texts(queue, texts);
    // The two blocks of the user message are joined without a separator. The assistant message
    // adds no text but is removed from the queue too.
    EXPECT_EQ(texts, std::vector<std::string>{"ab"});
    EXPECT_TRUE(queue->empty());

    auto first = std::make_shared<SleepyTool>("t");
    auto second = std::make_shared<SleepyTool>("t");
    std::vector<ToolPtr> tools{first, second};
    // The first of two tools with the same name wins, and upper and lower case count as different
    // names.
    EXPECT_EQ(find_tool_by_name(tools, "t"), first);
    EXPECT_EQ(find_tool_by_name(tools, "T"), nullptr);

    Agent agent{AgentConfig{}};
    EXPECT_EQ(agent.last_assistant_text(), std::nullopt);
    agent.messages.push_back(assistant({ContentBlock::text("old")}));
    agent.messages.push_back(assistant({tool_call("1", "t")}));
    // The newest assistant message decides even when it has no text: the result is empty, not
    // "old". No value at all means there is no assistant message yet.
    EXPECT_EQ(agent.last_assistant_text(), "");
}

}  // namespace
}  // namespace moxel
