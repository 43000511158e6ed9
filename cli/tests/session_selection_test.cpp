#include <gtest/gtest.h>

#include <fstream>

#include "cli/tests/print_fixture.h"
#include "platform/src/json.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

using testing::completion;
using testing::PrintFixture;
using testing::session_entries;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The earlier conversation sent with request `index`: every message but the prompt.
std::string history(const PrintFixture& f, std::size_t index) {
    Json messages = f.request_messages(index);
    if (!messages.empty()) messages.erase(messages.size() - 1);
    return to_json_text(messages);
}

// Session A answered "alpha", session B (the newer one) answered "beta".
struct TwoSessions : PrintFixture {
    std::filesystem::path a, b;
    std::string a_tail, b_tail;  // the random end of each session id, a search text for it

    TwoSessions() {
        server.respond(testing::sse_response(completion("alpha")));
        run({"-p", "first"});
        a = session_files().at(0);
        server.respond(testing::sse_response(completion("beta")));
        run({"-p", "second"});
        for (const auto& file : session_files())
            if (file != a) b = file;
        a_tail = a.stem().string().substr(a.stem().string().size() - 8);
        b_tail = b.stem().string().substr(b.stem().string().size() - 8);
        make_a_older();
    }
    // Runs that record into A make it the newest; put it back behind B.
    void make_a_older() const {
        std::filesystem::last_write_time(
            a, std::filesystem::last_write_time(b) - std::chrono::hours(1));
    }
};

TEST(SessionSelection, FlagsChooseTheSessionInOrderOfPrecedence) {
    TwoSessions f;
    ASSERT_FALSE(f.b.empty());
    enum class Into { A, B, Fork, None };
    struct Row {
        std::vector<std::string> args;
        Into into;
        std::string err;
    };
    const std::string a_name = f.a.filename().string();
    const std::vector<Row> rows = {
        {{"--continue"}, Into::B, ""},
        {{"--resume"}, Into::B, ""},
        {{"--session", f.a_tail}, Into::A, ""},
        {{"--session", f.a.string()}, Into::A, ""},
        // Every name contains the empty text: the newest one wins.
        {{"--session", ""}, Into::B, ""},
        // A name ending in .jsonl is a path, looked up in the working folder, not among sessions.
        {{"--session", a_name}, Into::None, "moxel: no session matching '" + a_name + "'\n"},
        {{"--session", "no-such-session"},
         Into::None,
         "moxel: no session matching 'no-such-session'\n"},
        {{"--continue", "--session", f.a_tail}, Into::A, ""},
        {{"--fork", "no-such-session"}, Into::None, ""},
        {{"--no-session", "--fork", f.a_tail, "--continue"}, Into::None, ""},
        {{"--session", f.b_tail, "--fork", f.a_tail}, Into::Fork, ""},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(i);
        const std::size_t a_before = session_entries(f.a).size();
        const std::size_t b_before = session_entries(f.b).size();
        const std::size_t files_before = f.session_files().size();
        const std::size_t request = f.server.requests().size();
        f.server.respond(testing::sse_response(completion("gamma")));
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-p", "again"});
        auto run = f.run(args);
        f.make_a_older();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, row.err);
        const std::string sent = history(f, request);
        EXPECT_EQ(contains(sent, "alpha"), row.into == Into::A || row.into == Into::Fork) << sent;
        EXPECT_EQ(contains(sent, "beta"), row.into == Into::B) << sent;
        EXPECT_EQ(session_entries(f.a).size(), a_before + (row.into == Into::A ? 2 : 0));
        EXPECT_EQ(session_entries(f.b).size(), b_before + (row.into == Into::B ? 2 : 0));
        EXPECT_EQ(f.session_files().size(), files_before + (row.into == Into::Fork ? 1 : 0));
    }
}

// A session the user named that cannot be opened stops the run before any request.
TEST(SessionSelection, NamedSessionThatCannotBeOpenedFailsTheRun) {
    PrintFixture f;
    std::ofstream(f.project() / "broken.jsonl") << "not a session\n";
    const auto folder = session_dir_for_cwd(f.config(), f.project());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "2099-01-01T00-00-00-000Z_broken.jsonl") << "{\"type\":\n";
    struct Row {
        std::vector<std::string> args;
        std::string err_start;
    };
    const std::vector<Row> rows = {
        {{"--session", "broken.jsonl"}, "moxel: cannot open session: "},
        {{"--continue"}, "moxel: cannot open session: "},
        {{"--fork", "broken.jsonl"}, "moxel: cannot open session to fork: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-p", "hi"});
        auto run = f.run(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(row.err_start)) << run.err;
    }
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(SessionSelection, ContinueWithoutSessionsAndSessionDir) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion("fresh")));
    auto first = f.run({"--continue", "-p", "hi"});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(f.session_files().size(), 1u);

    const auto elsewhere = f.home.path() / "elsewhere";
    f.server.respond(testing::sse_response(completion("moved")));
    EXPECT_EQ(f.run({"--session-dir", elsewhere.string(), "-p", "hi"}).exit_code, 0);
    EXPECT_EQ(f.session_files().size(), 1u);
    ASSERT_EQ(f.session_files(elsewhere).size(), 1u);
    EXPECT_EQ(f.session_files(elsewhere)[0].parent_path(),
              session_dir_for_cwd(elsewhere, f.project()));

    f.server.respond(testing::sse_response(completion("again")));
    EXPECT_EQ(f.run({"--session-dir", elsewhere.string(), "--continue", "-p", "more"}).exit_code,
              0);
    const std::string sent = history(f, 2);
    EXPECT_TRUE(contains(sent, "moved")) << sent;
    EXPECT_FALSE(contains(sent, "fresh")) << sent;
    EXPECT_EQ(session_entries(f.session_files(elsewhere)[0]).size(), 4u);
}

}  // namespace
}  // namespace moxel
