// The interactive mode end to end, in a real terminal against the fake provider.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "cli/tests/interactive/interactive_fixture.h"
#include "cli/tests/stored_session.h"
#include "cli/tests/support/pty_run.h"
#include "platform/src/fs.h"

namespace moxel::testing {
namespace {

using namespace std::chrono_literals;

// The answer is in and the turn is over: the activity line has gone.
bool turn_over(const std::string& screen, const std::string& answer) {
    return screen.find(answer) != std::string::npos &&
           screen.find("thinking\u2026") == std::string::npos;
}

std::size_t line_of(const std::string& screen, const std::string& text) {
    const std::size_t at = screen.rfind(text);
    if (at == std::string::npos) return std::string::npos;
    return static_cast<std::size_t>(
        std::count(screen.begin(), screen.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

TEST(InteractiveMode, PromptRoundTripAndQuit) {
    InteractiveFixture f;
    f.server.respond(
        sse_response(completion("Hello from the fake"), {.chunk_size = 20, .chunk_delay = 20ms}));
    auto term = f.open_in_shell({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("say hello");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return turn_over(s, "Hello from the fake");
    })) << term->capture();
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_EQ(f.recorded_status(), "0\n");
    EXPECT_TRUE(looks_cooked(f.recorded_stty())) << f.recorded_stty();
    const std::string screen = term->capture();
    // The shell's prompt starts below the status line, not inside the frame.
    EXPECT_GT(line_of(screen, "PROMPT>"), line_of(screen, "(auto)")) << screen;

    const auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    const auto entries = session_entries(files[0]);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["message"]["content"][0]["text"], "say hello");
    EXPECT_EQ(entries[1]["message"]["content"][0]["text"], "Hello from the fake");
}

TEST(InteractiveMode, AbortMidStreamSavesThePartialAnswer) {
    InteractiveFixture f;
    const std::string first = text_delta("Partial words");
    f.server.respond({.body = first + completion(" rest"), .stall_after = first.size()});
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("slow question");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Partial words")) << term->capture();
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("\u00b7 aborted")) << term->capture();
    EXPECT_TRUE(f.server.wait_for_disconnect(0));
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);

    const auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    const auto entries = session_entries(files[0]);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"]["stopReason"], "aborted");
    EXPECT_EQ(entries[1]["message"]["content"][0]["text"], "Partial words");
}

TEST(InteractiveMode, ProviderErrorsAreShown) {
    InteractiveFixture f;
    f.server.respond({.status = 401, .headers = {}, .body = "invalid api key"});
    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("first");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("invalid api key")) << term->capture();
    EXPECT_TRUE(term->wait_for_text("\u2717 HTTP 401")) << term->capture();
    term->type("second");
    term->send_keys({"Enter"});
    EXPECT_TRUE(term->wait_for_text("\u2717 HTTP 500 Internal Server Error: boom"))
        << term->capture();
}

// A prompt that overflows the context, then a refused summary request: the failure is a note of
// the transcript, since a line on stderr would land inside the frame.
TEST(InteractiveMode, AFailedOverflowCompactionIsANoteNotAStderrLine) {
    InteractiveFixture f;
    ASSERT_NO_FATAL_FAILURE(record_two_exchanges_then_overflow(f));
    f.server.respond({.status = 400,
                      .headers = {{"content-type", "application/json"}},
                      .body = R"({"error": {"message": "summary refused"}})"});

    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    submit(*term, "question three");
    ASSERT_TRUE(term->wait_for_text("compaction failed: ")) << term->capture();
    EXPECT_EQ(term->capture().find("moxel: compaction failed"), std::string::npos)
        << term->capture();
}

// A prompt that overflows the context: one summary request, one retry (stalled here), the
// compaction in the session, the note; ctrl+c stops the retry.
TEST(InteractiveMode, ContextOverflowCompactsAndRetriesAsAnAbortableTurn) {
    InteractiveFixture f;
    ASSERT_NO_FATAL_FAILURE(record_two_exchanges_then_overflow(f));
    f.server.respond(sse_response(completion("THE SUMMARY")));
    const std::string first = text_delta("Retrying now");
    f.server.respond({.body = first + completion(" rest"), .stall_after = first.size()});

    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    term->type("question three");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Retrying now")) << term->capture();
    EXPECT_TRUE(term->wait_for_text("context overflow \u2014 compacted and retried"))
        << term->capture();
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("\u00b7 aborted")) << term->capture();
    EXPECT_TRUE(f.server.wait_for_disconnect(4));
    EXPECT_EQ(f.server.requests().size(), 5u);
    EXPECT_EQ(f.request_messages(4).back()["content"], "question three");

    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);
    const auto entries = session_entries(f.session_files().at(0));
    bool compacted = false;
    for (const auto& entry : entries) compacted |= entry["type"] == "compaction";
    EXPECT_TRUE(compacted);
    EXPECT_EQ(entries.back()["message"]["stopReason"], "aborted");
}

// A session of two exchanges, recorded in print mode: "question one" / "answer one", then the
// same with "two".
void record_two_exchanges(InteractiveFixture& f) {
    f.server.respond(sse_response(completion("answer one")));
    ASSERT_EQ(f.run({"-p", "question one"}).exit_code, 0);
    f.server.respond(sse_response(completion("answer two")));
    ASSERT_EQ(f.run({"--continue", "-p", "question two"}).exit_code, 0);
}

// /compact waits for the summary off the loop: typing shows, Enter keeps the line, and ctrl+c
// ends the request and says what it stopped; nothing is recorded.
TEST(InteractiveMode, CompactAgainstAStalledSummaryKeepsTheScreenLive) {
    InteractiveFixture f;
    ASSERT_NO_FATAL_FAILURE(record_two_exchanges(f));
    const std::string first = text_delta("The summ");
    f.server.respond({.body = first + completion("ary"), .stall_after = first.size()});
    const std::string before = *read_file(f.session_files().at(0));

    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    submit(*term, "/compact");
    ASSERT_TRUE(term->wait_for_text("compacting\u2026")) << term->capture();
    ASSERT_TRUE(f.server.wait_for_requests(3));
    term->type("typed meanwhile");
    ASSERT_TRUE(term->wait_for_text("typed meanwhile")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("compaction running; the line stays in the editor"))
        << term->capture();
    EXPECT_NE(term->capture().find("typed meanwhile"), std::string::npos) << term->capture();

    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("\u00b7 compaction aborted")) << term->capture();
    EXPECT_TRUE(f.server.wait_for_disconnect(2));
    EXPECT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("compacting\u2026") == std::string::npos;
    })) << term->capture();
    EXPECT_NE(term->capture().find("typed meanwhile"), std::string::npos) << term->capture();
    term->send_keys({"C-c"});  // idle again: clears the editor
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);
    EXPECT_EQ(*read_file(f.session_files().at(0)), before);
    EXPECT_EQ(f.server.requests().size(), 3u);
}

// A session that no longer fits the model's window is compacted while it is on the screen: the
// first frame does not wait for the summary, ctrl+c ends the request, and a prompt given on the
// command line runs once the summary is recorded, against the compacted context.
TEST(InteractiveMode, OpeningASessionThatDoesNotFitCompactsItOnTheScreen) {
    InteractiveFixture f;
    ASSERT_NO_FATAL_FAILURE(record_two_exchanges(f));
    const std::string before = *read_file(f.session_files().at(0));
    // No window is large enough, and only the last exchange is kept.
    const std::vector<std::string> tight = {"MOXEL_COMPACT_RESERVE=100000000",
                                            "MOXEL_COMPACT_KEEP=1"};

    const std::string first = text_delta("The summ");
    f.server.respond({.body = first + completion("ary"), .stall_after = first.size()});
    auto term = f.open_in_shell({"--continue"}, tight);
    ASSERT_TRUE(term->wait_for_text("compacting\u2026")) << term->capture();
    EXPECT_NE(term->capture().find("answer two"), std::string::npos) << term->capture();
    ASSERT_TRUE(f.server.wait_for_requests(3));
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("\u00b7 compaction aborted")) << term->capture();
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_EQ(*read_file(f.session_files().at(0)), before);

    f.server.respond(sse_response(completion("Summary of the first exchange")));
    f.server.respond(sse_response(completion("answer three")));
    term = f.open_in_shell({"--continue", "question three"}, tight);
    ASSERT_TRUE(term->wait_for_text("answer three")) << term->capture();
    EXPECT_NE(term->capture().find("compacted earlier conversation to fit context"),
              std::string::npos)
        << term->capture();
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_NE(requests[3].body.find("question one"), std::string::npos);
    EXPECT_NE(requests[4].body.find("Summary of the first exchange"), std::string::npos);
    EXPECT_EQ(requests[4].body.find("answer one"), std::string::npos);
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
}

TEST(InteractiveMode, SigtermDuringAStalledTurnSavesItAndRestoresTheTerminal) {
    InteractiveFixture f;
    const std::string first = text_delta("Half an answer");
    f.server.respond({.body = first + completion(" rest"), .stall_after = first.size()});
    auto term = f.open_in_shell({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("long job");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Half an answer")) << term->capture();
    const int moxel = child_of(term->pane_pid().value_or(-1));
    ASSERT_GT(moxel, 0);
    ::kill(moxel, SIGTERM);
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_EQ(f.recorded_status(), "143\n");
    EXPECT_TRUE(looks_cooked(f.recorded_stty())) << f.recorded_stty();
    const auto entries = session_entries(f.session_files().at(0));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"]["content"][0]["text"], "Half an answer");
}

TEST(InteractiveMode, HangUpDuringAStalledTurnSavesIt) {
    InteractiveFixture f;
    const std::string first = text_delta("Half an answer");
    f.server.respond({.body = first + completion(" rest"), .stall_after = first.size()});
    auto moxel = start_in_pty(f);
    ASSERT_TRUE(moxel) << moxel.error();
    moxel->write("long job\r");
    ASSERT_TRUE(moxel->read_until_text("Half an answer")) << moxel->output();
    moxel->hang_up();
    const auto status = moxel->wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), std::nullopt);
    EXPECT_EQ(status->exit_code(), 128 + SIGHUP);
    const auto entries = session_entries(f.session_files().at(0));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"]["content"][0]["text"], "Half an answer");
}

// A run that ends without another look at its queues (here: its request fails) leaves the
// message typed meanwhile queued; it is sent on its own, without a new prompt.
TEST(InteractiveMode, MessagesQueuedDuringARunAreSentWhenItEnds) {
    InteractiveFixture f;
    const std::string first = text_delta("Working");
    f.server.respond({.body = first + completion(" on"),
                      .chunk_size = first.size(),
                      .chunk_delay = 3s,
                      .close_after = first.size() + 1});
    f.server.respond(sse_response(completion("Got the follow-up")));
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("start");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Working")) << term->capture();
    term->type("and then this");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Queued message")) << term->capture();
    ASSERT_TRUE(term->wait_for_text("Got the follow-up")) << term->capture();
    ASSERT_EQ(f.server.requests().size(), 2u);
    EXPECT_EQ(f.request_messages(1).back()["content"], "and then this");
    // Delivered: the notice goes without a key, so it never contradicts alt+up.
    EXPECT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("Queued message") == std::string::npos;
    })) << term->capture();
}

// The next answer stops after "Working" and never ends: a turn that runs until it is stopped.
void serve_stalled_answer(InteractiveFixture& f) {
    const std::string first = text_delta("Working");
    f.server.respond({.body = first + completion(" on"), .stall_after = first.size()});
}

// Sends "start" once moxel is drawn, and waits for the stalled answer to show.
void start_stalled_turn(TmuxSession& term) {
    ASSERT_TRUE(term.wait_for_text("(auto)")) << term.capture();
    submit(term, "start");
    ASSERT_TRUE(term.wait_for_text("Working")) << term.capture();
}

// Enter on a command typed in full submits it, though the popup still offers the command: during
// a turn it waits in the editor with the notice (nothing typed later is glued on), and Enter runs
// it once the turn has ended.
TEST(InteractiveMode, EnterOnACommandTypedInFullSubmitsIt) {
    InteractiveFixture f;
    serve_stalled_answer(f);
    auto term = f.open({});
    ASSERT_NO_FATAL_FAILURE(start_stalled_turn(*term));
    term->type("/quit");
    ASSERT_TRUE(term->wait_for_text("Quit Moxel")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Commands run when the turn ends")) << term->capture();
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("\u00b7 aborted")) << term->capture();
    term->send_keys({"Enter"});
    EXPECT_EQ(term->wait_for_exit(), 0) << term->capture();
    EXPECT_EQ(f.server.requests().size(), 1u);
}

// Whether any message of a request's body holds `text`.
bool request_mentions(const InteractiveFixture& f, std::size_t index, const std::string& text) {
    return to_json_text(f.request_messages(index)).find(text) != std::string::npos;
}

// What was queued when ctrl+c stopped the run comes back into the editor; it is sent only when
// the user sends it again.
TEST(InteractiveMode, AbortPutsQueuedMessagesBackIntoTheEditor) {
    InteractiveFixture f;
    serve_stalled_answer(f);
    f.server.respond(sse_response(completion("Fresh answer")));
    auto term = f.open({});
    ASSERT_NO_FATAL_FAILURE(start_stalled_turn(*term));
    submit(*term, "typed meanwhile");
    ASSERT_TRUE(term->wait_for_text("Queued message")) << term->capture();
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("aborted")) << term->capture();
    ASSERT_TRUE(term->wait_for_text("Restored 1 queued message to editor")) << term->capture();
    EXPECT_TRUE(term->wait_for_text("typed meanwhile")) << term->capture();
    // The user drops it and asks something else.
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("typed meanwhile") == std::string::npos;
    })) << term->capture();
    submit(*term, "fresh prompt");
    ASSERT_TRUE(term->wait_for_text("Fresh answer")) << term->capture();
    ASSERT_EQ(f.server.requests().size(), 2u);
    EXPECT_EQ(f.request_messages(1).back()["content"], "fresh prompt");
    EXPECT_FALSE(request_mentions(f, 1, "typed meanwhile")) << to_json_text(f.request_messages(1));
}

// An application command typed during a turn stays in the editor and runs once the turn is over;
// the model never sees it.
TEST(InteractiveMode, CommandTypedDuringATurnWaitsInTheEditor) {
    InteractiveFixture f;
    serve_stalled_answer(f);
    auto term = f.open({});
    ASSERT_NO_FATAL_FAILURE(start_stalled_turn(*term));
    submit(*term, "/quit");
    ASSERT_TRUE(term->wait_for_text("Commands run when the turn ends; ctrl+c stops it."))
        << term->capture();
    EXPECT_EQ(term->capture().find("Queued message"), std::string::npos) << term->capture();
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("aborted")) << term->capture();
    // Still in the editor: Enter now runs it.
    ASSERT_TRUE(term->wait_for_text("/quit")) << term->capture();
    term->send_keys({"Enter"});
    EXPECT_EQ(term->wait_for_exit(), 0);
    ASSERT_EQ(f.server.requests().size(), 1u);
    EXPECT_FALSE(request_mentions(f, 0, "/quit")) << to_json_text(f.request_messages(0));
    for (const auto& entry : session_entries(f.session_files().at(0)))
        EXPECT_EQ(to_json_text(entry).find("/quit"), std::string::npos) << to_json_text(entry);
}

TEST(InteractiveMode, PastedLinesArriveAsOneMessage) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("pasted")));
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->paste("a\nb");
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("\na\nb\n") != std::string::npos;
    })) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("pasted")) << term->capture();
    EXPECT_EQ(f.request_messages(0).back()["content"], "a\nb");
}

// Inside a paste only the end marker means anything: pasted text that itself begins with the
// start marker's bytes keeps them.
TEST(InteractiveMode, PastedTextBeginningWithTheStartMarkerArrivesWhole) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("pasted")));
    auto moxel = start_in_pty(f);
    ASSERT_TRUE(moxel) << moxel.error();
    moxel->write("\x1b[200~\x1b[200~kept\x1b[201~");
    ASSERT_TRUE(moxel->read_until_text("kept")) << moxel->output();
    moxel->write("\r");
    ASSERT_TRUE(moxel->read_until_text("pasted")) << moxel->output();
    EXPECT_EQ(f.request_messages(0).back()["content"], std::string("\x1b[200~kept"));
}

TEST(InteractiveMode, TheContextGaugeFollowsTheLatestAnswer) {
    InteractiveFixture f;
    for (int i = 0; i < 3; ++i)
        f.server.respond(
            sse_response(completion_with_usage("reply " + std::to_string(i), 50000, 1000)));
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    for (int i = 0; i < 3; ++i) {
        term->type("turn " + std::to_string(i));
        term->send_keys({"Enter"});
        ASSERT_TRUE(term->wait_for([&](const std::string& s) {
            return turn_over(s, "reply " + std::to_string(i));
        })) << term->capture();
    }
    EXPECT_TRUE(term->wait_for_text("39.8%/128k (auto)")) << term->capture();
}

TEST(InteractiveMode, WordsOfTheCommandLineAreTheFirstPrompt) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("done x")));
    auto term = f.open({"do x"});
    ASSERT_TRUE(term->wait_for_text("done x")) << term->capture();
    EXPECT_EQ(f.request_messages(0).back()["content"], "do x");
}

// An @file that is missing or not text is left out of the first prompt, and said so before the
// app starts, as in print mode.
TEST(InteractiveMode, AtFilesLeftOutOfTheFirstPromptAreNamed) {
    InteractiveFixture f;
    std::ofstream(f.project() / "blob.bin", std::ios::binary) << std::string("\0\xff\0", 3);
    f.server.respond(sse_response(completion("done y")));
    auto term = f.open({"@missing.txt", "@blob.bin", "do y"});
    ASSERT_TRUE(term->wait_for_text("done y")) << term->capture();
    EXPECT_EQ(f.request_messages(0).back()["content"], "do y");
    const std::string shown = term->capture_with_history();
    EXPECT_NE(shown.find("moxel: skipping @missing.txt: No such file or directory\n"
                         "moxel: skipping @blob.bin: not UTF-8 text"),
              std::string::npos)
        << shown;
}

TEST(InteractiveMode, ContinueShowsAndSendsTheEarlierExchange) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("answer one")));
    ASSERT_EQ(f.run({"-p", "question one"}).exit_code, 0);
    f.server.respond(sse_response(completion("answer two")));
    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer one")) << term->capture();
    EXPECT_NE(term->capture().find("question one"), std::string::npos);
    term->type("question two");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    const std::string sent = to_json_text(f.request_messages(1));
    EXPECT_NE(sent.find("question one"), std::string::npos);
    EXPECT_NE(sent.find("answer one"), std::string::npos);
}

TEST(InteractiveMode, StartUpRefusals) {
    InteractiveFixture f;
    {
        auto term = f.open({}, 39, 24);
        EXPECT_EQ(term->wait_for_exit(), 1);
        // The message wraps at the 39th column.
        const std::string shown = term->capture_with_history();
        EXPECT_NE(shown.find("moxel: terminal too small (39x24); need"), std::string::npos)
            << shown;
        EXPECT_NE(shown.find("at least 40x6"), std::string::npos) << shown;
    }
    {
        // A session the user named that cannot be opened: refused before raw mode.
        std::filesystem::create_directories(f.project() / "broken.jsonl");
        auto term = f.open({"--session", "broken.jsonl"});
        EXPECT_EQ(term->wait_for_exit(), 1);
        EXPECT_NE(term->capture_with_history().find("moxel: cannot open session: "),
                  std::string::npos)
            << term->capture_with_history();
    }
    // A session argument that names nothing: refused before raw mode, as a script is.
    for (const std::string arg : {"nothing-matches", "./convo.jsonl"}) {
        auto term = f.open({"--session", arg});
        EXPECT_EQ(term->wait_for_exit(), 1);
        EXPECT_NE(term->capture_with_history().find("moxel: no session matching '" + arg + "'"),
                  std::string::npos)
            << term->capture_with_history();
    }
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(f.session_files().empty());
}

// Ids made within a minute share their first 8 characters: a search text that finds several
// sessions is shown in the app, which records into a new session rather than guess.
TEST(InteractiveMode, ASearchTextMatchingSeveralSessionsIsShown) {
    InteractiveFixture f;
    const auto a = testing::store_session(f.config(), f.project(), "alpha",
                                          "01a286e5-aaaa-7000-8000-000000000001");
    const auto b = testing::store_session(f.config(), f.project(), "beta",
                                          "01a286e5-bbbb-7000-8000-000000000002");
    testing::date_file(a, 10);
    testing::date_file(b, 0);
    f.server.respond(sse_response(completion("fresh answer")));
    auto term = f.open({"--session", "01a286e5"}, 240);
    ASSERT_TRUE(term->wait_for_text("'01a286e5' matches 2 sessions: " + b.filename().string() +
                                    ", " + a.filename().string() + "; this is a new session"))
        << term->capture();
    term->type("hi");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("fresh answer")) << term->capture();
    const std::string sent = to_json_text(f.request_messages(0));
    EXPECT_EQ(sent.find("said"), std::string::npos) << sent;
    EXPECT_EQ(f.session_files().size(), 3u);
}

TEST(InteractiveMode, WithoutATerminalOnBothEndsPrintModeRuns) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("printed")));
    const std::string out = (f.home.path() / "out.txt").string();
    std::string line;
    for (const auto& word : f.moxel_command({"hi"})) line += shell_quote(word) + " ";
    auto term = f.open_shell_line(line + "> " + shell_quote(out) + "; echo END; exec sleep 600");
    ASSERT_TRUE(term->wait_for_text("END")) << term->capture();
    EXPECT_NE(term->capture_with_history().find(
                  "moxel: interactive mode requires a TTY; use -p \"...\" for headless"),
              std::string::npos)
        << term->capture_with_history();
    EXPECT_EQ(read_file(out).value_or(""), "printed\n");

    // Piped stdin: print mode without the notice.
    f.server.respond(sse_response(completion("piped")));
    const auto run = f.run({}, "hello");
    EXPECT_EQ(run.out, "piped\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace moxel::testing

namespace moxel::testing {
namespace {

// A session that cannot be written is said once, and nothing more is appended to it.
TEST(InteractiveMode, AFailedSessionWriteIsShownOnce) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("first answer")));
    f.server.respond(sse_response(completion("second answer")));
    const auto blocker = f.home.write("not-a-folder", "");
    auto term = f.open({"--session-dir", (blocker / "sessions").string()});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    term->type("one");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("\u2717 failed to save session: ")) << term->capture();
    term->type("two");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("second answer") != std::string::npos &&
               s.find("thinking\u2026") == std::string::npos;
    })) << term->capture();
    const std::string shown = term->capture();
    EXPECT_EQ(shown.find("failed to save session"), shown.rfind("failed to save session")) << shown;
}

}  // namespace
}  // namespace moxel::testing
