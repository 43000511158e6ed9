// The app's children that are not meant to use the terminal (plugins, MCP servers) find none: a
// prompt on /dev/tty fails at once instead of painting into the frame and stopping the child.
// And a start-up that waits on an MCP server says which one, and Ctrl+C ends it with moxel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/tests/interactive/interactive_fixture.h"

namespace moxel::testing {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

void write_settings_with_server(InteractiveFixture& f, const std::string& name,
                                const std::string& script) {
    const Json server{{"command", "sh"}, {"args", Json::array({"-c", script})}};
    std::ofstream(f.config() / "settings.json")
        << to_json_text(Json{{"mcpServers", Json{{name, server}}}});
}

TEST(ChildrenAndTerminal, ChildrenThatAskOnTheTerminalFailAtOnceAndLeaveTheFrameClean) {
    InteractiveFixture f;
    // Asks while the start-up waits for its handshake.
    write_settings_with_server(f, "asker",
                               "printf 'Server password: ' > /dev/tty; read x < /dev/tty");
    // Asks when it is called.
    const auto plugin = f.config() / "plugins" / "ask";
    std::filesystem::create_directories(plugin.parent_path());
    std::ofstream(plugin)
        << "#!/bin/sh\n"
           "if [ \"$1\" = describe ]; then echo '{\"name\":\"ask\"}'; exit 0; fi\n"
           "printf 'Plugin password: ' > /dev/tty || exit 1\n"
           "read x < /dev/tty || exit 1\n"
           "echo \"got $x\"\n";
    std::filesystem::permissions(plugin, std::filesystem::perms::owner_all);
    f.server.respond(sse_response(tool_call("ask", Json::object())));
    f.server.respond(sse_response(completion("all done")));

    auto term = f.open({}, 100, 30);
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    submit(*term, "run it");
    ASSERT_TRUE(term->wait_for_text("all done")) << term->capture();
    const std::string screen = term->capture();
    EXPECT_FALSE(has(screen, "password:")) << screen;
    EXPECT_TRUE(has(screen, "cannot create /dev/tty")) << screen;
}

TEST(ChildrenAndTerminal, CtrlCWhileAnMcpServerStartsEndsTheServerToo) {
    InteractiveFixture f;
    const auto pid_file = f.home.path() / "server.pid";
    write_settings_with_server(f, "silent",
                               "echo $$ > " + shell_quote(pid_file.string()) + "; exec sleep 300");
    // Ctrl+C reaches the shell too: its trap lets it go on to record moxel's status.
    auto term = f.open_in_shell({}, {}, "trap : INT");
    ASSERT_TRUE(term->wait_for_text("moxel: waiting for MCP server 'silent' to start"))
        << term->capture();
    const auto group = wait_for_pid_file(pid_file, 10s);
    ASSERT_TRUE(group);
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_TRUE(process_group_ends(*group, 10s)) << "the MCP server lives on";
    EXPECT_EQ(f.recorded_status(), "130\n");
}

}  // namespace
}  // namespace moxel::testing
