// What print, JSON and RPC mode write to the session file when tools end out of order, a reader
// goes away, or a write fails before a context overflow.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "cli/tests/print_fixture.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

using namespace std::chrono_literals;
using testing::completion;
using testing::PrintFixture;
using testing::session_entries;

struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
};

std::vector<ModeCase> headless_modes(const std::string& prompt) {
    return {
        {"text", {"-p", prompt}, std::nullopt},
        {"json", {"--mode", "json", prompt}, std::nullopt},
        {"rpc",
         {"--mode", "rpc"},
         to_json_text(Json{{"id", 1}, {"type", "prompt"}, {"message", prompt}}) + "\n"},
    };
}

// The first four characters of each tool result among the entries, in file order.
std::vector<std::string> result_texts(const std::vector<Json>& entries) {
    std::vector<std::string> texts;
    for (const auto& entry : entries)
        if (entry["message"].value("role", "") == "toolResult")
            texts.push_back(entry["message"]["content"][0]["text"].get<std::string>().substr(0, 4));
    return texts;
}

// Two calls with one id, the first ending last: the file pairs each result with its call as the
// context does, so a resumed session sends the same conversation.
TEST(HeadlessSaving, ResultsOfCallsSharingAnIdAreRecordedInCallOrder) {
    for (const auto& mode : headless_modes("go")) {
        SCOPED_TRACE(mode.name);
        PrintFixture f;
        const auto flag = f.home.path() / "fast-ended";
        f.server.respond(testing::sse_response(testing::tool_calls_sharing_id(
            "dup", {{"bash", Json{{"command", "while [ ! -e '" + flag.string() +
                                                  "' ]; do sleep 0.02; done; echo slow"}}},
                    {"bash", Json{{"command", "echo fast; touch '" + flag.string() + "'"}}}})));
        f.server.respond(testing::sse_response(completion("done")));
        auto run = f.start(mode.args, testing::ChildStdout::file, mode.input).wait();
        EXPECT_EQ(run.exit_code, 0) << run.err;

        const auto files = f.session_files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(result_texts(session_entries(files[0])),
                  (std::vector<std::string>{"slow", "fast"}));
    }
}

// A reader that closes the pipe ends a JSON run at its next line; what that line tells of is in
// the file already.
TEST(HeadlessSaving, JsonModeRecordsAMessageBeforePrintingIt) {
    PrintFixture f;
    const auto flag = f.home.path() / "go-on";
    f.server.respond(testing::sse_response(testing::tool_call(
        "bash", Json{{"command", "while [ ! -e '" + flag.string() + "' ]; do sleep 0.02; done"}})));
    auto child = f.start({"--mode", "json", "go"}, testing::ChildStdout::read_pipe);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.read_stdout_until(R"({"type":"tool_execution_start")", 60s));
    child.close_stdout();
    std::ofstream(flag) << "";
    const auto run = child.wait();

    EXPECT_EQ(run.exit_code, 128 + SIGPIPE) << run.err;
    const auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    const auto entries = session_entries(files[0]);
    ASSERT_EQ(entries.size(), 3u) << *read_file(files[0]);
    EXPECT_EQ(entries[2]["message"]["role"], "toolResult");
}

// Two earlier runs give the compaction a history to cut.
std::filesystem::path two_recorded_runs(PrintFixture& f) {
    f.server.respond(testing::sse_response(completion("answer one")));
    EXPECT_EQ(f.run({"-p", "question one"}).exit_code, 0);
    f.server.respond(testing::sse_response(completion("answer two")));
    EXPECT_EQ(f.run({"--continue", "-p", "question two"}).exit_code, 0);
    const auto files = f.session_files();
    return files.empty() ? std::filesystem::path() : files[0];
}

testing::FakeResponse overflow_response() {
    Json overflow{
        {"error", Json{{"message", "This model's maximum context length is 128000 tokens."},
                       {"code", "context_length_exceeded"}}}};
    return {.status = 400,
            .headers = {{"content-type", "application/json"}},
            .body = to_json_text(overflow)};
}

// The tool moves the session file aside, so its result cannot be written; the next request
// overflows. A compaction then would rebuild the context from a file without the result: it is
// refused, the run says why and what was not saved, and fails.
TEST(HeadlessSaving, NoOverflowCompactionOverUnsavedMessages) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        PrintFixture f;
        const auto file = two_recorded_runs(f);
        ASSERT_FALSE(file.empty());
        const auto aside = file.string() + ".aside";
        f.server.respond(testing::sse_response(testing::tool_call(
            "bash", Json{{"command", "mv '" + file.string() + "' '" + aside + "'"}})));
        f.server.respond(overflow_response());
        f.server.respond(testing::sse_response(completion("THE SUMMARY")));
        f.server.respond(testing::sse_response(completion("answer three")));
        std::vector<std::string> args{"--continue", "-p", "question three"};
        if (json) args = {"--continue", "--mode", "json", "question three"};
        auto run = f.run(args);

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(f.server.requests().size(), 4u) << "a summary was asked for";
        EXPECT_NE(run.err.find("moxel: context overflow: compaction needs the 1 unsaved message "
                               "saved first\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("moxel: 2 messages were not saved to " + file.string() + "\n"),
                  std::string::npos)
            << run.err;
        std::filesystem::rename(aside, file);
        const auto entries = session_entries(file);
        ASSERT_EQ(entries.size(), 6u);
        EXPECT_EQ(entries[5]["message"]["stopReason"], "toolUse");
    }
}

// A new session has nothing to compact: the overflow's end says so on stderr, in both modes.
TEST(HeadlessSaving, AnOverflowWithNothingToCompactSaysWhy) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        PrintFixture f;
        f.server.respond(overflow_response());
        std::vector<std::string> args{"-p", "question"};
        if (json) args = {"--mode", "json", "question"};
        auto run = f.run(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(run.err.starts_with("moxel: context overflow: nothing to compact\n"))
            << run.err;
    }
}

}  // namespace
}  // namespace moxel
