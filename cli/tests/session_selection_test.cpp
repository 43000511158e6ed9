#include <gtest/gtest.h>

#include <fstream>

#include "cli/src/modes/rpc_wire.h"
#include "cli/tests/print_fixture.h"
#include "cli/tests/stored_session.h"
#include "platform/src/json.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

using testing::completion;
using testing::date_file;
using testing::PrintFixture;
using testing::session_entries;
using testing::store_session;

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
    const std::vector<Row> rows = {
        {{"--continue"}, Into::B, ""},
        {{"--resume"}, Into::B, ""},
        {{"--session", f.a_tail}, Into::A, ""},
        {{"--session", f.a.string()}, Into::A, ""},
        {{"--continue", "--session", f.a_tail}, Into::A, ""},
        {{"--no-session", "--fork", f.a_tail, "--continue"}, Into::None, ""},
        {{"--session", f.b_tail, "--fork", f.a_tail}, Into::Fork, ""},
    };
    // Each row in print mode, then in RPC mode, which records its prompts into the same session.
    for (std::size_t n = 0; n < 2 * rows.size(); ++n) {
        const bool rpc = n >= rows.size();
        const std::size_t i = n % rows.size();
        const Row& row = rows[i];
        SCOPED_TRACE(::testing::Message() << (rpc ? "rpc " : "print ") << i);
        const std::size_t a_before = session_entries(f.a).size();
        const std::size_t b_before = session_entries(f.b).size();
        const std::size_t files_before = f.session_files().size();
        const std::size_t request = f.server.requests().size();
        f.server.respond(testing::sse_response(completion("gamma")));
        std::vector<std::string> args = row.args;
        if (rpc)
            args.insert(args.end(), {"--mode", "rpc"});
        else
            args.insert(args.end(), {"-p", "again"});
        auto run = rpc ? f.run(args, R"({"type":"prompt","message":"again"})"
                                     "\n")
                       : f.run(args);
        f.make_a_older();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, row.err);
        const std::string sent = history(f, request);
        EXPECT_EQ(contains(sent, "alpha"), row.into == Into::A || row.into == Into::Fork) << sent;
        EXPECT_EQ(contains(sent, "beta"), row.into == Into::B) << sent;
        EXPECT_EQ(session_entries(f.a).size(), a_before + (row.into == Into::A ? 2 : 0));
        EXPECT_EQ(session_entries(f.b).size(), b_before + (row.into == Into::B ? 2 : 0));
        EXPECT_EQ(f.session_files().size(), files_before + (row.into == Into::Fork ? 1 : 0));
        // A fork would be the newest session of the next rows.
        for (const auto& file : f.session_files())
            if (file != f.a && file != f.b) std::filesystem::remove(file);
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

// A working folder whose name differs from the project's only in "-" against "/" shares its
// session folder: its sessions are not the project's, for any way of choosing one.
TEST(SessionSelection, SessionsOfAnotherFolderSharingTheSessionFolderAreNotTaken) {
    PrintFixture f;
    const std::filesystem::path other = f.home.path().string() + "-project";
    ASSERT_EQ(session_dir_for_cwd(f.config(), other), session_dir_for_cwd(f.config(), f.project()));
    const auto mine =
        store_session(f.config(), f.project(), "mine", "01a286e5-1111-7000-8000-000000000001");
    const auto theirs =
        store_session(f.config(), other, "theirs", "01a286e5-2222-7000-8000-000000000002");
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"--continue"}, 0, ""},
        {{"--resume"}, 0, ""},
        {{"--session", "01a286e5"}, 0, ""},
        {{"--session", "2222"}, 1, "moxel: no session matching '2222'\n"},
        {{"--fork", "01a286e5"}, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args.back());
        // Their session is the newest of the shared folder.
        date_file(mine, 10);
        date_file(theirs, 0);
        const std::size_t request = f.server.requests().size();
        f.server.respond(testing::sse_response(completion("gamma")));
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-p", "again"});
        auto run = f.run(args);
        EXPECT_EQ(run.exit_code, row.exit_code);
        EXPECT_EQ(run.err, row.err);
        if (row.exit_code != 0) {
            EXPECT_EQ(f.server.requests().size(), request);
            continue;
        }
        const std::string sent = history(f, request);
        EXPECT_TRUE(contains(sent, "said mine")) << sent;
        EXPECT_FALSE(contains(sent, "theirs")) << sent;
    }
    EXPECT_EQ(session_entries(theirs).size(), 2u);
}

// Ids made within a minute share their first 8 characters: a search text that finds several
// sessions names them and stops the run, in print and JSON mode alike.
TEST(SessionSelection, ASearchTextMatchingSeveralSessionsStopsTheRun) {
    PrintFixture f;
    const auto a =
        store_session(f.config(), f.project(), "alpha", "01a286e5-aaaa-7000-8000-000000000001");
    const auto b =
        store_session(f.config(), f.project(), "beta", "01a286e5-bbbb-7000-8000-000000000002");
    date_file(a, 10);
    date_file(b, 0);
    const std::string both = b.filename().string() + ", " + a.filename().string();
    const std::vector<std::vector<std::string>> refused = {
        {"--session", "01a286e5"},
        {"--fork", "01a286e5"},
        {"--mode", "json", "--session", "01a286e5"},
        {"--session", ""},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> full = args;
        full.insert(full.end(), {"-p", "again"});
        auto run = f.run(full);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "moxel: '" + args.back() + "' matches 2 sessions: " + both + "\n");
    }
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.session_files().size(), 2u);

    f.server.respond(testing::sse_response(completion("gamma")));
    auto run = f.run({"--session", "01a286e5-a", "-p", "again"});
    EXPECT_EQ(run.exit_code, 0);
    const std::string sent = history(f, 0);
    EXPECT_TRUE(contains(sent, "said alpha")) << sent;
    EXPECT_FALSE(contains(sent, "said beta")) << sent;
}

// A --session or --fork that names nothing stops the run before anything is sent: running the
// prompt unrecorded would lose the turn while the exit status says it went well.
TEST(SessionSelection, ASessionArgumentThatNamesNothingStopsTheRun) {
    PrintFixture f;
    const auto kept = store_session(f.config(), f.project(), "kept");
    const std::string kept_name = kept.filename().string();
    const std::vector<std::vector<std::string>> rows = {
        {"--session", "./convo.jsonl"},
        {"--fork", "./convo.jsonl"},
        {"--mode", "json", "--session", "./convo.jsonl"},
        // A name ending in .jsonl is a path, looked up in the working folder, not among sessions.
        {"--session", kept_name},
        {"--session", "no-such-session"},
        {"--fork", "no-such-session"},
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(args.front() + " " + args.back());
        std::vector<std::string> full = args;
        full.insert(full.end(), {"-p", "remember this"});
        auto run = f.run(full);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "moxel: no session matching '" + args.back() + "'\n");
        EXPECT_EQ(run.out, "");  // JSON mode too: nothing on stdout for a run that never began
    }
    // RPC mode stops the same way before it serves, with its start-up failure response.
    for (const auto& args : rows) {
        SCOPED_TRACE("rpc " + args.front() + " " + args.back());
        std::vector<std::string> full = args;
        full.insert(full.end(), {"--mode", "rpc"});
        auto run = f.run(full, R"({"type":"prompt","message":"remember this"})"
                               "\n");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, to_json_text(rpc_error_response(
                               nullptr, "init", "no session matching '" + args.back() + "'")) +
                               "\n");
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.session_files(), std::vector<std::filesystem::path>{kept});
    EXPECT_FALSE(std::filesystem::exists(f.project() / "convo.jsonl"));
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
