// SIGTERM and SIGHUP in the headless modes: the run ends as Ctrl+C ends it, the process groups of
// the children (a bash command and what it started, an MCP server) are killed, the messages so
// far are recorded, and the exit code is 128 + the signal.
#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace
}  // namespace moxel
