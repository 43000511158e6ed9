/*
 * Runs the MCP client against a small fake server program whose flags and tools produce the wanted
 * behaviour. connect_mcp_server starts the process and does the handshake, list_mcp_tools turns
 * its listing into tools that share the connection, and calls go out through run_mcp_tool_call.
 * The fake server records the lines it receives, which lets a test check the wire text and also
 * wait until a request has really arrived before it takes the next step. load_mcp_tools is tested
 * on top of this for several servers, where failures become log warnings.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/log.h"
#include "platform/testing/log_capture.h"
#include "platform/testing/temp_dir.h"
#include "tool-sources/src/mcp/mcp_servers.h"
#include "tool-sources/src/mcp/mcp_tool.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempDir;

McpServerConfig fake_server(std::vector<std::string> args = {}) {
    return McpServerConfig{MOXEL_FAKE_MCP_SERVER, std::move(args), {}};
}

// A file that does not exist yet gives no lines, which lets wait_for_lines poll before the server
// has created its record.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Errors get a prefix so that both outcomes fit one string comparison. An empty text block gives
// "", which is different from a result without a text block.
std::string call_text(const Result<ToolResult>& result) {
    if (!result) return "error: " + result.error();
    if (result->content.size() != 1 || !result->content[0].as_text()) return "not one text block";
    return result->content[0].as_text()->text.str();
}

// The returned reference points into an object owned by the list, so the list must outlive it.
// When the name is missing, the failure is recorded and the first tool stands in; on an empty list
// at(0) throws, which ends the test instead of reading past the end.
const McpTool& find_tool(const std::vector<ToolPtr>& tools, std::string_view name) {
    for (const ToolPtr& tool : tools) {
        if (tool->name() == name) return dynamic_cast<const McpTool&>(*tool);
    }
    ADD_FAILURE() << "no tool " << name;
    return dynamic_cast<const McpTool&>(*tools.at(0));
}

// The tools of one fake server named "fake".
struct FakeServer {
    TempDir dir;
    // Initialised from dir, so dir has to be declared first. Members are destroyed in reverse
    // order, which also lets go of the tools and the connection before the folder with the record
    // is deleted.
    fs::path record = dir.path() / "received.jsonl";
    std::shared_ptr<McpConnection> connection;
    std::vector<ToolPtr> tools;

    explicit FakeServer(std::vector<std::string> args = {},
                        McpConnectOptions options = {.request_timeout = 10min}) {
        args.push_back("--record=" + record.native());
        auto connected = connect_mcp_server("fake", fake_server(std::move(args)), options);
        EXPECT_TRUE(connected) << connected.error();
        // Fatal gtest assertions cannot be used in a constructor, so the failure is recorded above
        // and the object is left with a null connection and no tools.
        if (!connected) return;
        connection = *connected;
        tools = list_mcp_tools("fake", connection);
    }
    const McpTool& tool(std::string_view name) const { return find_tool(tools, name); }
    // Calls any tool of the server, listed or not.
    Result<ToolResult> call(std::string_view server_tool, Json arguments = Json::object(),
                            const CancelToken* cancel = nullptr) const {
        // A tool is made up on the spot around the shared connection, because many behaviours of
        // the fake server, such as "silent" or "hold", are not in its listing. The description and
        // schema stay empty, as a call does not need them.
        McpTool tool(mcp_exposed_name("fake", server_tool), std::string(server_tool), "",
                     Json::object(), connection);
        return run_mcp_tool_call(tool, arguments, cancel);
    }
    // Waits (bounded) until the server has received `count` lines.
    void wait_for_lines(std::size_t count) const {
        // At most 6000 rounds of 10 ms, about a minute. Running out is not reported here; the
        // expectations of the caller then fail.
        for (int i = 0; i < 6000 && read_lines(record).size() < count; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
};

TEST(McpServers, TheHandshakeListingAndCallsHaveTheirExactWireForm) {
    FakeServer server;
    EXPECT_EQ(call_text(run_mcp_tool_call(server.tool("mcp__fake__echo"), Json{{"text", "hi"}})),
              R"({"text":"hi"})");
    EXPECT_EQ(
        read_lines(server.record),
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"moxel","version":"0.1.0"}}})",
            R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})",
            R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})",
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})",
        }));
}

TEST(McpServers, ListedToolsGetValidExposedNamesAndDefaults) {
    FakeServer server;
    std::vector<std::string> rows;
    for (const ToolPtr& tool : server.tools) {
        const auto& mcp = dynamic_cast<const McpTool&>(*tool);
        rows.push_back(std::string(tool->name()) + "|" + mcp.tool_name() + "|" +
                       std::string(tool->description()) + "|" + to_json_text(tool->parameters()));
    }
    // A tool without a schema gets {"type":"object"}, while an explicit null from the server is
    // passed on as null. In "dotted.name/ü" the dot, the slash and the "ü" become one underscore
    // each, so the two-byte "ü" counts as one character and the name ends in two underscores.
    EXPECT_EQ(
        rows,
        (std::vector<std::string>{
            R"(mcp__fake__echo|echo|Echoes its arguments|{"type":"object","properties":{"text":{"type":"string"}}})",
            R"(mcp__fake__no_schema|no_schema||{"type":"object"})",
            R"(mcp__fake__null_schema|null_schema||null)",
            R"(mcp__fake__dotted_name__|dotted.name/ü||{"type":"object"})",
        }));
    const Tool& echo = *server.tools.front();
    EXPECT_EQ(echo.label(), "mcp__fake__echo");
    EXPECT_TRUE(echo.requires_sequential());
    EXPECT_TRUE(echo.prompt_guidelines().empty());
    EXPECT_EQ(echo.definition().name, "mcp__fake__echo");

    // The server's own name goes back in tools/call.
    EXPECT_EQ(call_text(run_mcp_tool_call(server.tool("mcp__fake__dotted_name__"), Json::object())),
              R"(error: MCP tool error: {"code":-32000,"message":"unknown tool"})");
    // The exposed name cannot be turned back into the original, so the tool has to keep the
    // server's spelling and send that.
    EXPECT_NE(read_lines(server.record).back().find(R"("name":"dotted.name/ü")"),
              std::string::npos);
}

TEST(McpServers, ExposedNamesAreSanitisedAndCut) {
    EXPECT_EQ(mcp_exposed_name("fs", "read_file"), "mcp__fs__read_file");
    EXPECT_EQ(mcp_exposed_name("my server", "a.b"), "mcp__my_server__a_b");
    EXPECT_EQ(mcp_exposed_name("s", ""), "mcp__s__");
    // The result is cut to 64 characters: the prefix "mcp__s__" takes 8, which leaves 56 of the 80
    // letters.
    EXPECT_EQ(mcp_exposed_name("s", std::string(80, 't')), "mcp__s__" + std::string(56, 't'));
}

TEST(McpServers, CallOutcomesFollowTheReply) {
    struct Case {
        std::string tool;
        Json arguments;
        std::string expected;
    };
    const std::string timed_out = "error: MCP 'fake' request 'tools/call' timed out";
    // The last three cases all end at the time limit, but for different reasons: "silent" sends no
    // reply, while "string_id" and "fraction_id" name ids that do not count as integers and so
    // match no request. "is_error" is a result flagged as failed and gives its own text;
    // "error_reply" is a JSON-RPC error and is shown as JSON behind a prefix.
    const Case cases[] = {
        {"echo", Json{{"a", 1}}, R"({"a":1})"},
        {"mixed", Json::object(), "a\nb"},
        {"no_text", Json::object(), ""},
        {"is_error", Json::object(), "error: went wrong"},
        {"error_reply", Json::object(),
         R"(error: MCP tool error: {"code":-32000,"message":"boom"})"},
        {"no_result", Json::object(), "error: MCP response missing result."},
        {"server_request", Json::object(), "after request"},
        {"notify", Json::object(), "after notifications"},
        {"big", Json{{"size", 300000}}, std::string(300000, 'x')},
        {"string_id", Json::object(), timed_out},
        {"fraction_id", Json::object(), timed_out},
        {"silent", Json::object(), timed_out},
    };
    // All at once on one connection: replies are matched by id, whatever their order.
    FakeServer server({}, McpConnectOptions{.request_timeout = 5s});
    // The limit of 5 seconds is short enough to keep the three expected timeouts bearable and must
    // still leave room for the other calls, which run at the same time.
    std::vector<std::future<Result<ToolResult>>> calls;
    for (const Case& c : cases) {
        calls.push_back(
            std::async(std::launch::async, [&] { return server.call(c.tool, c.arguments); }));
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(call_text(calls[i].get()), cases[i].expected) << cases[i].tool;
    }
    // A reply that came too late is dropped; the connection goes on.
    EXPECT_EQ(call_text(server.call("echo", Json{{"after", true}})), R"({"after":true})");
}

TEST(McpServers, RepliesOutOfOrderReachTheirRequests) {
    FakeServer server;
    auto held = std::async(std::launch::async, [&] { return server.call("hold"); });
    server.wait_for_lines(4);
    EXPECT_EQ(call_text(server.call("release")), "released");
    EXPECT_EQ(call_text(held.get()), "held");
}

TEST(McpServers, ADeadServerFailsPendingAndLaterCallsAtOnce) {
    FakeServer server;  // a 10-minute limit: only the closing can end these calls in time
    auto pending = std::async(std::launch::async, [&] { return server.call("silent"); });
    // The silent call has to be registered and sent before the server goes, or it would test a
    // later call instead of a pending one.
    server.wait_for_lines(4);
    // The call that makes the server exit gets no reply either, so it fails in the same way as the
    // one already waiting.
    EXPECT_EQ(call_text(server.call("exit")),
              "error: MCP 'fake' connection closed before responding");
    EXPECT_EQ(call_text(pending.get()), "error: MCP 'fake' connection closed before responding");
    EXPECT_EQ(call_text(server.call("echo")),
              "error: MCP 'fake' connection closed before responding");
}

TEST(McpServers, AServerThatExitsAfterListingFailsItsCalls) {
    FakeServer server({"--list=exit-after"});
    // The listing finished before the exit, so the tools exist although their server is gone.
    ASSERT_EQ(server.tools.size(), 4u);
    const std::string text = call_text(server.call("echo"));
    // Two texts are right because of a race: either the write meets a pipe whose reader has gone,
    // or the closed connection is noticed first.
    EXPECT_TRUE(text == "error: MCP 'fake' connection closed before responding" ||
                text == "error: Broken pipe")
        << text;
}

TEST(McpServers, AnAbortEndsTheWait) {
    FakeServer server;
    CancelToken cancel;
    // Goes through execute with a token that is not yet cancelled, which shows that a token alone
    // does not disturb a normal call.
    auto call = std::async(std::launch::async, [&] {
        return server.tools.front()->execute("id", Json{{"x", 1}}, cancel, ToolUpdateSink{});
    });
    // The echo answers at once; a silent call is what an abort must end.
    EXPECT_EQ(call_text(call.get()), R"({"x":1})");
    auto silent =
        std::async(std::launch::async, [&] { return server.call("silent", {}, &cancel); });
    // Five lines: three for handshake and listing, the echo, and the silent call. Cancelling after
    // the request was sent tests the wait for the reply and not an early check.
    server.wait_for_lines(5);
    cancel.cancel();
    EXPECT_EQ(call_text(silent.get()), "error: MCP 'fake' request 'tools/call' aborted");
    // An abort gives up a single request; the connection stays usable for the next one.
    EXPECT_EQ(call_text(server.call("echo")), "{}");
}

TEST(McpServers, EnvEntriesReachTheServer) {
    McpServerConfig config = fake_server();
    // The value is read back through a tool of the server, so it must have passed through the
    // environment of the child process.
    config.env = {{"FAKE_MCP_VALUE", "from settings"}};
    auto connection = connect_mcp_server("fake", config);
    ASSERT_TRUE(connection);
    McpTool env("mcp__fake__env", "env", "", Json::object(), *connection);
    EXPECT_EQ(call_text(run_mcp_tool_call(env, Json::object())), "from settings");
}

TEST(McpServers, DroppingTheLastToolStopsTheServer) {
    auto server = std::make_unique<FakeServer>();
    // The server reports its own process id, used for the probe at the end. Signal 0 sends nothing
    // and still succeeds for a child that has exited but was not waited for, so the expected -1
    // needs both the kill and the reaping.
    const std::string pid = call_text(server->call("pid"));
    ASSERT_EQ(pid.find("error"), std::string::npos) << pid;
    // Moving the tools out before the fixture goes leaves them as the owners of the connection.
    // The weak pointer watches it without keeping it alive.
    std::vector<ToolPtr> tools = std::move(server->tools);
    std::weak_ptr<McpConnection> weak = server->connection;
    server.reset();
    EXPECT_FALSE(weak.expired());  // the tools hold it
    // One tool fewer changes nothing: the rest still share ownership, and the process ends with
    // the last of them.
    tools.pop_back();
    EXPECT_FALSE(weak.expired());
    tools.clear();
    EXPECT_TRUE(weak.expired());
    // The server was killed and reaped with its connection.
    EXPECT_EQ(::kill(std::stoi(pid), 0), -1);
}

TEST(McpServers, FailingServersAreSkippedWithAWarning) {
    struct Case {
        std::string name;
        McpServerConfig config;
        std::vector<std::string> warnings;
        // Long by default, so that a failure which should come at once cannot pass as a timeout.
        // The "silent" case needs the timeout itself and sets one second.
        std::chrono::milliseconds limit = 10min;
    };
    const std::string started =
        "moxel_tool_sources::mcp: MCP server failed to start; skipping server=";
    const std::string listing = "moxel_tool_sources::mcp: MCP tools/list failed; skipping server=";
    // The warnings show which stage failed: starting the process, the handshake or the listing. A
    // server that lists no tools is not a failure, so "empty" gives no tools and no warning.
    const Case cases[] = {
        {"nope",
         McpServerConfig{"/no/such/mcp-server", {}, {}},
         {started + "nope err=failed to spawn MCP server 'nope': No such file or directory"}},
        {"silent",
         fake_server({"--init=silent"}),
         {started +
          "silent err=MCP 'silent' initialize failed: MCP 'silent' request 'initialize' timed out"},
         1s},
        {"refuses",
         fake_server({"--init=error"}),
         {started +
          R"(refuses err=MCP 'refuses' initialize error: {"code":-32000,"message":"no thanks"})"}},
        {"lister",
         fake_server({"--list=error"}),
         {listing +
          R"(lister err=MCP 'lister' tools/list error: {"code":-32000,"message":"cannot list"})"}},
        {"empty", fake_server({"--list=no-tools"}), {}},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the exact comparison sees the lines of one server and
        // nothing from the case before.
        LogCapture log;
        const std::map<std::string, McpServerConfig> servers{{c.name, c.config}};
        EXPECT_TRUE(load_mcp_tools(servers, McpConnectOptions{.request_timeout = c.limit}).empty());
        EXPECT_EQ(log.lines, c.warnings) << c.name;
    }

    // A server that exits at once: closed, or the write of the request failed.
    LogCapture log;
    // Called directly and not through load_mcp_tools, which shows that the warning is logged by
    // the connect step itself. The exact error depends on a race, so the log line is compared with
    // whatever error came back.
    auto gone = connect_mcp_server("gone", fake_server({"--init=exit"}));
    ASSERT_FALSE(gone);
    EXPECT_TRUE(
        gone.error() ==
            "MCP 'gone' initialize failed: MCP 'gone' connection closed before responding" ||
        gone.error() == "MCP 'gone' initialize failed: Broken pipe")
        << gone.error();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], started + "gone err=" + gone.error());
}

// A start that takes more than a moment is named while it is waited for; a stop (the run ends)
// ends that wait at once and starts no later server.
TEST(McpServers, ASlowStartIsNamedAndAStopEndsIt) {
    LogCapture log;
    CancelToken stop;
    std::vector<std::string> named;
    McpConnectOptions options;
    // The options hold a plain pointer, so the token has to outlive the load.
    options.cancel = &stop;
    options.slow_start_after = 50ms;
    // Cancels from inside the notice, so the stop arrives while the handshake of "a" is still
    // being waited for. The notice comes after 50 ms, since "a" never answers.
    options.on_slow_start = [&](const std::string& server) {
        named.push_back(server);
        stop.cancel();
    };
    const std::map<std::string, McpServerConfig> servers{
        {"a", fake_server({"--init=silent"})},
        {"b", McpServerConfig{"/no/such/mcp-server", {}, {}}},
    };
    EXPECT_TRUE(load_mcp_tools(servers, options).empty());
    EXPECT_EQ(named, std::vector<std::string>{"a"});
    // Server "b" has a program that does not exist and would log a warning of its own if it were
    // started. One line for "a" alone therefore shows that the loop ended there.
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"moxel_tool_sources::mcp: MCP server failed to start; "
                                       "skipping server=a err=MCP 'a' initialize failed: MCP 'a' "
                                       "request 'initialize' aborted"});
}

TEST(McpServers, ServersConnectInNameOrderAndABadOneIsSkipped) {
    LogCapture log;
    // The map sorts its keys, so "b" is started last although it is written first. The bad "a2"
    // stands between the two good ones, to show that loading goes on past a failure. Within a
    // server the tools keep the order of its listing, which is not alphabetical.
    const std::map<std::string, McpServerConfig> servers{
        {"b", fake_server()},
        {"a", fake_server()},
        {"a2", McpServerConfig{"/no/such/mcp-server", {}, {}}},
    };
    std::vector<std::string> names;
    for (const ToolPtr& tool : load_mcp_tools(servers)) names.emplace_back(tool->name());
    EXPECT_EQ(names, (std::vector<std::string>{"mcp__a__echo", "mcp__a__no_schema",
                                               "mcp__a__null_schema", "mcp__a__dotted_name__",
                                               "mcp__b__echo", "mcp__b__no_schema",
                                               "mcp__b__null_schema", "mcp__b__dotted_name__"}));
    EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace moxel
