// What the interactive mode saves, in a real terminal against the fake provider: the prompt of
// an overflow retry once, every message after a failed write (a switch of sessions waits for
// them), each message as it ends, and private session files.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/tests/interactive/interactive_fixture.h"

namespace moxel::testing {
namespace {

namespace fs = std::filesystem;

bool turn_over(const std::string& screen, const std::string& answer) {
    return screen.find(answer) != std::string::npos &&
           screen.find("thinking\u2026") == std::string::npos;
}

void run_turn(TmuxSession& term, const std::string& prompt, const std::string& answer) {
    submit(term, prompt);
    ASSERT_TRUE(term.wait_for([&](const std::string& s) { return turn_over(s, answer); }))
        << term.capture();
}

std::size_t user_messages_with(const Json& messages, const std::string& text) {
    std::size_t count = 0;
    for (const auto& message : messages)
        count += message["role"] == "user" && message["content"] == text;
    return count;
}

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The screen with a note's wrapped lines joined again.
std::string unwrapped(const std::string& screen) {
    std::string joined;
    for (const auto& line : screen_lines(screen)) {
        if (line.starts_with("  ") && !joined.empty())
            joined += " " + line.substr(2);
        else
            joined += "\n" + line;
    }
    return joined;
}

// The roles of the message entries, in file order.
std::vector<std::string> roles_of(const std::vector<Json>& entries) {
    std::vector<std::string> roles;
    for (const auto& entry : entries)
        if (entry["type"] == "message") roles.push_back(entry["message"]["role"]);
    return roles;
}

// The retry after a context overflow sends the prompt once, so does every later request, and the
// session records it once.
TEST(SessionSaving, TheOverflowRetrySendsAndSavesThePromptOnce) {
    InteractiveFixture f;
    ASSERT_NO_FATAL_FAILURE(record_two_exchanges_then_overflow(f));
    f.server.respond(sse_response(completion("THE SUMMARY")));
    f.server.respond(sse_response(completion("answer three")));
    f.server.respond(sse_response(completion("answer four")));

    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "question three", "answer three"));
    EXPECT_NE(term->capture().find("context overflow \u2014 compacted and retried"),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "question four", "answer four"));
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);

    ASSERT_EQ(f.server.requests().size(), 6u);
    EXPECT_EQ(user_messages_with(f.request_messages(4), "question three"), 1u)
        << to_json_text(f.request_messages(4));
    EXPECT_EQ(user_messages_with(f.request_messages(5), "question three"), 1u)
        << to_json_text(f.request_messages(5));
    const auto texts = user_message_texts(session_entries(f.session_files().at(0)));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "question three"), 1) << texts.size();
}

// One failed write (the file moved away, then back) stops nothing: the screen says so, the next
// turn's save appends what was missing, in order, and quitting with messages unsaved says how
// many on stderr. New session files and their folders are private.
TEST(SessionSaving, AFailedWriteIsShownAndTheNextSaveCatchesUp) {
    InteractiveFixture f;
    for (const char* answer :
         {"answer one", "answer two", "answer three", "answer four", "answer five", "answer six"})
        f.server.respond(sse_response(completion(answer)));
    auto term = f.open_in_shell({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "one", "answer one"));
    const fs::path file = f.session_files().at(0);
    EXPECT_EQ(mode_of(file), fs::perms(0600));
    EXPECT_EQ(mode_of(file.parent_path()), fs::perms(0700));
    EXPECT_EQ(mode_of(f.config() / "sessions"), fs::perms(0700));

    const fs::path aside = f.home.path() / "aside.jsonl";
    fs::rename(file, aside);
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "two", "answer two"));
    ASSERT_TRUE(term->wait_for_text("failed to save session: ")) << term->capture();
    ASSERT_TRUE(term->wait_for_text("\u2717 2 unsaved")) << term->capture();
    // An export made now says what it lacks.
    submit(*term, "/export page.html");
    ASSERT_TRUE(term->wait_for_text("Exported session to page.html (2 unsaved messages missing)"))
        << term->capture();

    fs::rename(aside, file);
    // An export saves what is missing first.
    submit(*term, "/export copy.jsonl");
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("Exported session to copy.jsonl") != std::string::npos &&
               s.find("copy.jsonl (") == std::string::npos &&
               s.find("\u2717 2 unsaved") == std::string::npos;
    })) << term->capture();
    EXPECT_EQ(session_entries(f.project() / "copy.jsonl").size(), 4u);
    EXPECT_EQ(mode_of(f.project() / "copy.jsonl"), fs::perms(0600));
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "three", "answer three"));
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "four", "answer four"));
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "five", "answer five"));

    const auto entries = session_entries(file);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(user_message_texts(entries),
              (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        if (!entry["parentId"].is_null()) {
            EXPECT_TRUE(ids.contains(entry["parentId"].get<std::string>())) << entry.dump();
        }
        ids.insert(entry["id"].get<std::string>());
    }

    fs::rename(file, aside);
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "six", "answer six"));
    ASSERT_TRUE(term->wait_for_text("\u2717 2 unsaved")) << term->capture();
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_NE(term->capture().find("moxel: 2 messages were not saved to "), std::string::npos)
        << term->capture();
}

// Under a file-size limit (ulimit -f) an answer larger than the limit cannot be written: the app
// says so and goes on, and the shell is told what the file lacks.
TEST(SessionSaving, AWritePastTheFileSizeLimitIsShownAndTheAppGoesOn) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("big " + std::string(96 * 1024, 'y'))));
    auto term = f.open_in_shell({}, {}, "ulimit -f 128");  // 64 KiB, in blocks of 512 bytes
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "tell me much");
    ASSERT_TRUE(term->wait_for_text("failed to save session: File too large")) << term->capture();
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_EQ(f.recorded_status(), "0\n");
}

// While messages are unsaved (the session file replaced by a folder), a switch of sessions saves
// first and, failing, does not happen and says why; a page shared meanwhile says what it lacks.
// With the file back, resuming the open session reads it again with every message in it.
TEST(SessionSaving, ASwitchWaitsUntilTheUnsavedMessagesAreSaved) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("omega answer")));
    ASSERT_EQ(f.run({"-p", "omega"}).exit_code, 0);
    const fs::path older = f.session_files().at(0);
    for (const char* answer : {"answer one", "answer two"})
        f.server.respond(sse_response(completion(answer)));
    const fs::path bin = f.home.mkdir("bin");  // no gh: a share writes the page only
    const fs::path tmp = f.home.mkdir("tmp");
    auto term = f.open_in_shell({}, {"PATH=" + bin.string(), "TMPDIR=" + tmp.string()});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "alpha", "answer one"));
    fs::path file;
    for (const auto& path : f.session_files())
        if (path != older) file = path;
    ASSERT_FALSE(file.empty());
    const fs::path aside = f.home.path() / "aside.jsonl";
    fs::rename(file, aside);
    fs::create_directory(file);
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "two", "answer two"));
    ASSERT_TRUE(term->wait_for_text("\u2717 2 unsaved")) << term->capture();

    const std::string refused = "session not switched: 2 unsaved messages could not be saved";
    submit(*term, "/new");
    ASSERT_TRUE(term->wait_for_text(refused)) << term->capture();
    submit(*term, "/share");
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return unwrapped(s).find(".html (2 unsaved messages missing) (install GitHub CLI") !=
               std::string::npos;
    })) << term->capture();
    submit(*term, "/resume");
    ASSERT_TRUE(term->wait_for_text("Resume Session")) << term->capture();
    term->type("omega");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for([&](const std::string& s) { return occurrences(s, refused) == 2; }))
        << term->capture();
    EXPECT_NE(term->capture().find("\u2717 2 unsaved"), std::string::npos) << term->capture();

    fs::remove(file);
    fs::rename(aside, file);
    submit(*term, "/resume");
    ASSERT_TRUE(term->wait_for_text("Resume Session")) << term->capture();
    term->type("alpha");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("resumed ")) << term->capture();
    EXPECT_NE(term->capture().find("answer two"), std::string::npos) << term->capture();
    EXPECT_EQ(term->capture().find("\u2717"), std::string::npos) << term->capture();
    EXPECT_EQ(user_message_texts(session_entries(file)),
              (std::vector<std::string>{"alpha", "two"}));
    EXPECT_EQ(session_entries(file).size(), 4u);
    EXPECT_EQ(session_entries(older).size(), 2u);
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_EQ(term->capture().find("not saved"), std::string::npos) << term->capture();
}

// A new session whose first write fails counts the prompt as unsaved too; a model change
// meanwhile keeps the mark, and its entry follows the messages once the disk takes them.
TEST(SessionSaving, ANewSessionsFailedFirstWriteCountsEveryMessage) {
    InteractiveFixture f;
    for (const char* answer : {"answer one", "answer two"})
        f.server.respond(sse_response(completion(answer)));
    // The sessions' folder cannot be made while a file has its name.
    fs::create_directories(f.config());
    std::ofstream(f.config() / "sessions") << "in the way";
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "one", "answer one"));
    ASSERT_TRUE(term->wait_for_text("\u2717 2 unsaved")) << term->capture();
    submit(*term, "/model fake/fake-model");
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-model")) << term->capture();
    EXPECT_NE(term->capture().find("\u2717 2 unsaved"), std::string::npos) << term->capture();

    fs::remove(f.config() / "sessions");
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "two", "answer two"));
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("unsaved") == std::string::npos;
    })) << term->capture();
    std::vector<std::string> types;
    for (const auto& entry : session_entries(f.session_files().at(0)))
        types.push_back(entry["type"] == "message" ? entry["message"]["role"].get<std::string>()
                                                   : entry["type"].get<std::string>());
    EXPECT_EQ(types,
              (std::vector<std::string>{"user", "assistant", "model_change", "user", "assistant"}));
}

// Each message is appended when it ends: killed while the second answer streams, a new
// session's file holds the prompt, the first tool call and its result.
TEST(SessionSaving, AKillMidTurnKeepsTheMessagesThatEnded) {
    InteractiveFixture f;
    f.server.respond(
        sse_response(tool_call("write", Json{{"path", "made.txt"}, {"content", "x"}})));
    const std::string first = text_delta("Half an answer");
    f.server.respond({.body = first + completion(" rest"), .stall_after = first.size()});
    auto term = f.open_in_shell({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "make it");
    ASSERT_TRUE(term->wait_for_text("Half an answer")) << term->capture();
    const int moxel = child_of(term->pane_pid().value_or(-1));
    ASSERT_GT(moxel, 0);
    ::kill(moxel, SIGKILL);
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_TRUE(fs::exists(f.project() / "made.txt"));
    ASSERT_EQ(f.session_files().size(), 1u);
    const auto entries = session_entries(f.session_files().at(0));
    EXPECT_EQ(roles_of(entries), (std::vector<std::string>{"user", "assistant", "toolResult"}));
}

// Two calls of one answer: the result of the one that ended is in the file while the other
// still runs, so a crash then keeps it.
TEST(SessionSaving, AKillWhileOneCallOfAnAnswerRunsKeepsTheResultOfTheOther) {
    InteractiveFixture f;
    f.server.respond(
        sse_response(tool_calls({{"write", Json{{"path", "made.txt"}, {"content", "x"}}},
                                 {"bash", Json{{"command", "echo started; sleep 60"}}}})));
    auto term = f.open_in_shell({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "make it");
    ASSERT_TRUE(term->wait_for_text("started")) << term->capture();
    // The screen is polled; what is waited for is the file.
    ASSERT_TRUE(term->wait_for([&](const std::string&) {
        const auto files = f.session_files();
        return files.size() == 1 && roles_of(session_entries(files.at(0))).size() == 3;
    })) << term->capture();
    const int moxel = child_of(term->pane_pid().value_or(-1));
    ASSERT_GT(moxel, 0);
    ::kill(moxel, SIGKILL);
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    const auto entries = session_entries(f.session_files().at(0));
    EXPECT_EQ(roles_of(entries), (std::vector<std::string>{"user", "assistant", "toolResult"}));
}

// Two calls with one id, the first ending last: the file holds each result where its call is, as
// the context and the next request do.
TEST(SessionSaving, ResultsOfCallsSharingAnIdAreSavedInCallOrder) {
    InteractiveFixture f;
    const fs::path flag = f.home.path() / "fast-ended";
    f.server.respond(sse_response(tool_calls_sharing_id(
        "dup", {{"bash", Json{{"command", "while [ ! -e '" + flag.string() +
                                              "' ]; do sleep 0.02; done; echo slow"}}},
                {"bash", Json{{"command", "echo fast; touch '" + flag.string() + "'"}}}})));
    f.server.respond(sse_response(completion("all done")));
    auto term = f.open({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    run_turn(*term, "go", "all done");
    // The screen is polled; what is waited for is the file.
    ASSERT_TRUE(term->wait_for([&](const std::string&) {
        const auto files = f.session_files();
        return files.size() == 1 && roles_of(session_entries(files.at(0))).size() == 5;
    })) << term->capture();
    std::vector<std::string> results;
    for (const auto& entry : session_entries(f.session_files().at(0)))
        if (entry["type"] == "message" && entry["message"]["role"] == "toolResult")
            results.push_back(
                entry["message"]["content"][0]["text"].get<std::string>().substr(0, 4));
    EXPECT_EQ(results, (std::vector<std::string>{"slow", "fast"}));
}

// An overflow while messages are unsaved cannot be compacted (the compaction reads the file):
// the screen says so, not only the provider's error.
TEST(SessionSaving, AnOverflowWithMessagesUnsavedSaysWhyItIsNotCompacted) {
    InteractiveFixture f;
    ASSERT_NO_FATAL_FAILURE(record_two_exchanges_then_overflow(f));
    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    const fs::path file = f.session_files().at(0);
    fs::rename(file, f.home.path() / "aside.jsonl");
    submit(*term, "question three");
    ASSERT_TRUE(term->wait_for_text(
        "context overflow: compaction needs the 2 unsaved messages saved first"))
        << term->capture();
    EXPECT_EQ(f.server.requests().size(), 3u);
}

// `moxel --resume PROMPT` with an Enter pressed while the picker still reads its sessions: the
// Enter resumes the first session once the rows are there, and the prompt goes to it at once.
TEST(SessionSaving, AnEnterHeldWhileThePickerReadsResumesAndSendsThePrompt) {
    InteractiveFixture f;
    // Sessions enough that reading them takes a while, beside one recorded as usual.
    f.server.respond(sse_response(completion("seed answer")));
    ASSERT_EQ(f.run({"-p", "seed"}).exit_code, 0);
    const fs::path seed = f.session_files().at(0);
    const std::string text(1 << 20, 'x');
    for (int i = 0; i < 48; ++i) {
        std::ofstream out(seed.parent_path() / ("s" + std::to_string(i) + ".jsonl"));
        out << R"({"type":"session","version":3,"id":"s)" << i
            << R"(","timestamp":"2020-01-01T00:00:00.000Z","cwd":")"
            << fs::canonical(f.project()).string() << R"("})" << '\n'
            << R"({"type":"message","id":"a","parentId":null,"timestamp":"2020-01-01T00:00:00.000Z","message":{"role":"user","content":[{"type":"text","text":"talk )"
            << text << R"("}],"timestamp":1}})" << '\n';
    }
    f.server.respond(sse_response(completion("picked and answered")));
    auto term = f.open({"--resume", "the prompt"});
    // The picker is open, its rows most likely still being read ("Loading sessions…").
    ASSERT_TRUE(term->wait_for_text("Resume Session")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("picked and answered")) << term->capture();
    std::size_t holding = 0;
    for (const auto& path : f.session_files())
        for (const auto& user : user_message_texts(session_entries(path)))
            holding += user == "the prompt";
    EXPECT_EQ(holding, 1u);
}

}  // namespace
}  // namespace moxel::testing
