// SIGTERM and SIGHUP in the headless modes: the run ends as Ctrl+C ends it, the process groups of
// the children (a bash command and what it started, an MCP server) are killed, the messages so
// far are recorded, and the exit code is 128 + the signal. After kill -9 the session file holds
// every message that had ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "cli/tests/print_fixture.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

using namespace std::chrono_literals;
using testing::PrintFixture;

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int signal;
};

TEST(Termination, SignalKillsTheChildGroupsAndRecordsTheRun) {
    const std::string prompt_line = R"({"id":1,"type":"prompt","message":"go"})"
                                    "\n";
    const Case cases[] = {
        {"text, SIGTERM", {"-p", "go"}, std::nullopt, SIGTERM},
        {"text, SIGHUP", {"-p", "go"}, std::nullopt, SIGHUP},
        {"json, SIGTERM", {"--mode", "json", "go"}, std::nullopt, SIGTERM},
        {"rpc, SIGTERM", {"--mode", "rpc"}, prompt_line, SIGTERM},
        {"rpc, SIGHUP", {"--mode", "rpc"}, prompt_line, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFixture f;
        const auto bash_pid = f.home.path() / "bash.pid";
        const auto mcp_pid = f.home.path() / "mcp.pid";
        const Json server{
            {"command", "sh"},
            {"args", Json::array({"-c", "echo $$ > '" + mcp_pid.string() + "'; exec '" +
                                            MOXEL_FAKE_MCP_SERVER + "'"})}};
        f.home.write("config/settings.json",
                     to_json_text(Json{{"mcpServers", Json{{"srv", server}}}}));
        // The command's group holds the shell and a background sleep.
        const std::string command = "echo $$ > '" + bash_pid.string() + "'; sleep 300 & sleep 300";
        f.server.respond(
            testing::sse_response(testing::tool_call("bash", Json{{"command", command}})));

        auto child = f.start(c.args, testing::ChildStdout::file, c.input);
        ASSERT_TRUE(child.started());
        const auto bash_group = testing::wait_for_pid_file(bash_pid, 60s);
        const auto mcp_group = testing::wait_for_pid_file(mcp_pid, 60s);
        ASSERT_TRUE(bash_group && mcp_group);
        child.send_signal(c.signal);
        const auto run = child.wait();

        EXPECT_EQ(run.killed_by, 0) << "died of the signal instead of handling it";
        EXPECT_EQ(run.exit_code, 128 + c.signal) << run.err;
        EXPECT_TRUE(testing::process_group_ends(*bash_group, 10s))
            << "the bash command's group lives on";
        EXPECT_TRUE(testing::process_group_ends(*mcp_group, 10s)) << "the MCP server lives on";
        const auto files = f.session_files();
        ASSERT_EQ(files.size(), 1u);
        const auto entries = testing::session_entries(files[0]);
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0]["message"]["role"], "user");
        EXPECT_EQ(entries[1]["message"]["content"][0]["type"], "toolCall");
        if (c.input) {
            EXPECT_NE(run.out.find(R"("command":"prompt","success":true)"), std::string::npos)
                << run.out;
        }
    }
}

// SIGTERM while a finished tool call is still being reported: its message_end line is larger than
// the pipe that stdout is, and the test stops reading there. The answer arrived whole: it is kept
// and recorded with the prompt, and its tool call is not run.
TEST(Termination, SignalJustAfterAWholeToolCallKeepsItWithoutRunningIt) {
    PrintFixture f;
    const std::string content(1 << 20, 'x');
    f.server.respond(testing::sse_response(
        testing::tool_call("write", Json{{"path", "big.txt"}, {"content", content}})));
    auto child = f.start({"--mode", "json", "go"}, testing::ChildStdout::read_pipe);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.read_stdout_until(R"({"type":"message_end")", 60s));
    child.send_signal(SIGTERM);
    ASSERT_TRUE(child.signals_taken(10s));
    const auto run = child.wait();

    EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.err;
    EXPECT_FALSE(std::filesystem::exists(f.project() / "big.txt")) << "the tool ran";
    const std::size_t end = run.out.rfind(R"({"type":"agent_end")");
    ASSERT_NE(end, std::string::npos);
    const auto agent_end = parse_json(run.out.substr(end, run.out.find('\n', end) - end));
    ASSERT_TRUE(agent_end);
    ASSERT_EQ((*agent_end)["messages"].size(), 1u);
    EXPECT_EQ((*agent_end)["messages"][0]["stopReason"], "toolUse");
    const auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    const auto entries = testing::session_entries(files[0]);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["message"]["content"][0]["text"], "go");
    EXPECT_EQ(entries[1]["message"]["content"][0]["arguments"]["content"], content);
    EXPECT_EQ(entries[1]["parentId"], entries[0]["id"]);
}

// kill -9 while the second tool call of a new session's first turn runs: the file already holds
// the prompt, the answer that asked for both calls and the first call's result, in every mode.
TEST(Termination, KillDuringTheSecondToolCallLeavesWhatEndedRecorded) {
    const std::string prompt_line = R"({"id":1,"type":"prompt","message":"go"})"
                                    "\n";
    const Case cases[] = {
        {"text", {"-p", "go"}, std::nullopt, SIGKILL},
        {"json", {"--mode", "json", "go"}, std::nullopt, SIGKILL},
        {"rpc", {"--mode", "rpc"}, prompt_line, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFixture f;
        const auto second_pid = f.home.path() / "second.pid";
        f.server.respond(testing::sse_response(testing::tool_calls(
            {{"bash", Json{{"command", "echo first"}}},
             {"bash", Json{{"command", "echo $$ > '" + second_pid.string() + "'; sleep 300"}}}})));
        auto child = f.start(c.args, testing::ChildStdout::file, c.input);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(testing::wait_for_pid_file(second_pid, 60s));
        // The first call ends while the second runs; its result is written when it ends.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bool recorded = false;
        while (!recorded && std::chrono::steady_clock::now() < deadline) {
            const auto files = f.session_files();
            if (files.size() == 1) {
                std::ifstream in(files[0]);
                const std::string text{std::istreambuf_iterator<char>(in), {}};
                recorded = text.find(R"("role":"toolResult")") != std::string::npos &&
                           text.ends_with("\n");
            }
            if (!recorded) std::this_thread::sleep_for(20ms);
        }
        child.send_signal(c.signal);
        (void)child.wait();
        ASSERT_TRUE(recorded) << "nothing of the turn reached the disk";
        const auto files = f.session_files();
        ASSERT_EQ(files.size(), 1u);
        const auto entries = testing::session_entries(files[0]);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0]["message"]["content"][0]["text"], "go");
        EXPECT_EQ(entries[1]["message"]["content"].size(), 2u);
        EXPECT_EQ(entries[2]["message"]["toolCallId"], "call_1");
        EXPECT_EQ(entries[1]["parentId"], entries[0]["id"]);
        EXPECT_EQ(entries[2]["parentId"], entries[1]["id"]);
        // The command outlives a killed moxel: its group is ended here.
        if (const auto group = testing::wait_for_pid_file(second_pid, 1s)) ::kill(-*group, SIGKILL);
    }
}

// A signal while the start-up waits for an MCP server that never answers ends moxel at once, and
// the server with it, in every mode.
TEST(Termination, SignalDuringMcpStartUpEndsTheServerToo) {
    const std::string prompt_line = R"({"id":1,"type":"prompt","message":"go"})"
                                    "\n";
    const Case cases[] = {
        {"text, SIGINT", {"-p", "go"}, std::nullopt, SIGINT},
        {"json, SIGINT", {"--mode", "json", "go"}, std::nullopt, SIGINT},
        {"rpc, SIGINT", {"--mode", "rpc"}, prompt_line, SIGINT},
        {"text, SIGTERM", {"-p", "go"}, std::nullopt, SIGTERM},
        {"rpc, SIGHUP", {"--mode", "rpc"}, prompt_line, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFixture f;
        const auto mcp_pid = f.home.path() / "mcp.pid";
        const Json server{
            {"command", "sh"},
            {"args", Json::array({"-c", "echo $$ > '" + mcp_pid.string() + "'; exec sleep 300"})}};
        f.home.write("config/settings.json",
                     to_json_text(Json{{"mcpServers", Json{{"silent", server}}}}));

        auto child = f.start(c.args, testing::ChildStdout::file, c.input);
        ASSERT_TRUE(child.started());
        const auto mcp_group = testing::wait_for_pid_file(mcp_pid, 60s);
        ASSERT_TRUE(mcp_group);
        child.send_signal(c.signal);
        const auto run = child.wait();

        EXPECT_EQ(run.exit_code, 128 + c.signal) << run.err;
        EXPECT_TRUE(testing::process_group_ends(*mcp_group, 10s)) << "the MCP server lives on";
        EXPECT_TRUE(f.server.requests().empty()) << "the run went on";
    }
}

}  // namespace
}  // namespace moxel
