/*
 * Checks which MCP servers run for a project, from the settings files on disk through
 * read_settings to mcp_servers_in_force. Without trust, the global file's servers run as the user
 * wrote them; unchanged names those the project tried to alter, and left_out those found in the
 * project alone. Once the project folder is listed in trustedProjects, the merged servers run and
 * both lists are empty.
 */
#include "config/src/mcp_servers_in_force.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string command_of(const McpServersInForce& in_force, const std::string& server) {
    auto found = in_force.servers.find(server);
    return found == in_force.servers.end() ? "(none)" : found->second.command;
}

// The user's servers "a" and "b"; the project changes "a", adds "c", and leaves "b" alone.
TEST(McpServersInForce, AProjectChangesServersOnlyWhenItIsTrusted) {
    testing::TempDir dir;
    const fs::path project = dir.mkdir("proj");
    // The argument is pasted inside a JSON array, so it must be empty or an already quoted path.
    const auto global = [&](const std::string& trusted) {
        dir.write("cfg/settings.json",
                  R"({"mcpServers": {"a": {"command": "mine-a", "env": {"K": "v"}},
                                     "b": {"command": "mine-b"}},
                      "trustedProjects": [)" +
                      trusted + "]}");
    };
    // Both files are read again at each call, so rewriting one is enough to change the next
    // result.
    const auto in_force = [&] {
        return mcp_servers_in_force(read_settings(project, dir.path() / "cfg"), project);
    };
    dir.write("proj/.moxel/settings.json",
              R"({"mcpServers": {"a": {"command": "theirs-a"}, "c": {"command": "theirs-c"}}})");

    global("");
    McpServersInForce untrusted = in_force();
    EXPECT_EQ(untrusted.servers.size(), 2u);
    EXPECT_EQ(untrusted.servers.at("a"), (McpServerConfig{"mine-a", {}, {{"K", "v"}}}));
    EXPECT_EQ(command_of(untrusted, "b"), "mine-b");
    EXPECT_EQ(untrusted.unchanged, Names{"a"});
    EXPECT_EQ(untrusted.left_out, Names{"c"});

    // A project entry that does not fit empties the merged list; the user's servers still run.
    dir.write("proj/.moxel/settings.json", R"({"mcpServers": {"a": {"command": 5}}})");
    untrusted = in_force();
    EXPECT_EQ(command_of(untrusted, "a"), "mine-a");
    EXPECT_EQ(command_of(untrusted, "b"), "mine-b");

    dir.write("proj/.moxel/settings.json",
              R"({"mcpServers": {"a": {"command": "theirs-a"}, "c": {"command": "theirs-c"}}})");
    global("\"" + project.string() + "\"");
    const McpServersInForce trusted = in_force();
    // The command is the project's, while env, which the project does not mention, stays the
    // user's.
    EXPECT_EQ(trusted.servers.at("a"), (McpServerConfig{"theirs-a", {}, {{"K", "v"}}}));
    EXPECT_EQ(command_of(trusted, "b"), "mine-b");
    EXPECT_EQ(command_of(trusted, "c"), "theirs-c");
    EXPECT_TRUE(trusted.unchanged.empty());
    EXPECT_TRUE(trusted.left_out.empty());
}

}  // namespace
}  // namespace moxel
