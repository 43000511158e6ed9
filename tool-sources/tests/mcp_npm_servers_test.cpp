// The MCP client against real servers from npm, installed by scripts/setup into the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/testing/temp_dir.h"
#include "tool-sources/src/mcp/mcp_servers.h"
#include "tool-sources/src/mcp/mcp_tool.h"
#include "tool-sources/src/tool_name.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// The build passes this folder in as a macro, so the tests do not depend on the working directory.
const fs::path kServersDir = MOXEL_NPM_MCP_SERVERS_DIR;

// `node` with the package's entry point, or nothing (and the test skips) when not installed.
std::optional<McpServerConfig> npm_server(std::string_view package, std::vector<std::string> args) {
    const fs::path entry =
        kServersDir / "node_modules" / "@modelcontextprotocol" / package / "dist" / "index.js";
    if (!fs::exists(entry)) return std::nullopt;
    // node takes the script before the script's own arguments, so the entry point has to go in
    // front: {"stdio"} becomes {".../dist/index.js", "stdio"}.
    args.insert(args.begin(), entry.native());
    return McpServerConfig{"node", std::move(args), {}};
}

// Folds a result into one string so that success and failure can be compared with a plain
// EXPECT_EQ. A result with several blocks, or a block that is not text, gives a fixed phrase, so a
// passing text comparison also shows that the tool joined its output into a single text block.
std::string call_text(const Result<ToolResult>& result) {
    if (!result) return "error: " + result.error();
    if (result->content.size() != 1 || !result->content[0].as_text()) return "not one text block";
    return result->content[0].as_text()->text.str();
}

// Looks the tool up by its exposed name, not by the server's own. A missing tool gives a readable
// text instead of a crash, and the caller's comparison then fails with that text.
std::string call(const std::vector<ToolPtr>& tools, std::string_view name, const Json& arguments) {
    for (const ToolPtr& tool : tools) {
        if (tool->name() == name) {
            return call_text(tool->execute("id", arguments, CancelToken(), ToolUpdateSink{}));
        }
    }
    return "no tool " + std::string(name);
}

// Checks the names while collecting them. The check is not fatal, so one bad name is reported and
// the rest of the list is still returned.
std::set<std::string> names(const std::vector<ToolPtr>& tools) {
    std::set<std::string> out;
    for (const ToolPtr& tool : tools) {
        EXPECT_TRUE(is_valid_tool_name(tool->name())) << tool->name();
        out.emplace(tool->name());
    }
    return out;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// function the test body would run on and dereference the empty config.
#define SKIP_WITHOUT(config)                                                            \
    if (!config)                                                                        \
    GTEST_SKIP() << "the npm MCP servers are not installed in " << kServersDir.native() \
                 << "; scripts/setup installs them"

TEST(NpmMcpServers, EverythingServerListsAndCallsItsTools) {
    auto config = npm_server("server-everything", {"stdio"});
    SKIP_WITHOUT(config);
    // The map key, not the npm package name, becomes the middle part of the exposed names:
    // "everything" gives mcp__everything__echo.
    auto tools = load_mcp_tools({{"everything", *config}});
    const auto listed = names(tools);
    for (const char* expected :
         {"mcp__everything__echo", "mcp__everything__get-sum", "mcp__everything__get-tiny-image"}) {
        EXPECT_TRUE(listed.contains(expected)) << expected;
    }
    EXPECT_EQ(call(tools, "mcp__everything__echo", Json{{"message", "hi there"}}),
              "Echo: hi there");
    EXPECT_EQ(call(tools, "mcp__everything__get-sum", Json{{"a", 2}, {"b", 3}}),
              "The sum of 2 and 3 is 5.");
    // The image between the two texts is left out.
    EXPECT_EQ(call(tools, "mcp__everything__get-tiny-image", Json::object()),
              "Here's the image you requested:\nThe image above is the MCP logo.");
    // Arguments the server rejects come back as a failed call, not as a hang.
    EXPECT_TRUE(call(tools, "mcp__everything__get-sum", Json{{"a", "x"}}).starts_with("error: "));
}

TEST(NpmMcpServers, FilesystemServerReadsAndListsAFolder) {
    testing::TempDir dir;
    // The allowed folder and the paths sent later both start from this canonical root, so a link
    // somewhere in the temporary path cannot make them look like different places to the server.
    const fs::path root = fs::canonical(dir.path());
    auto config = npm_server("server-filesystem", {root.native()});
    SKIP_WITHOUT(config);
    // Written before load_mcp_tools starts the server, and after the skip, so a skipped run does
    // no needless work.
    dir.write("notes/hello.txt", "first line\nsecond line\n");
    auto tools = load_mcp_tools({{"files", *config}});
    const auto listed = names(tools);
    EXPECT_TRUE(listed.contains("mcp__files__read_text_file"));
    EXPECT_TRUE(listed.contains("mcp__files__list_directory"));

    const std::string file = (root / "notes" / "hello.txt").native();
    EXPECT_EQ(call(tools, "mcp__files__read_text_file", Json{{"path", file}}),
              "first line\nsecond line\n");
    EXPECT_EQ(call(tools, "mcp__files__list_directory", Json{{"path", (root / "notes").native()}}),
              "[FILE] hello.txt");
    // Outside the allowed folder the server answers with isError.
    const std::string refused =
        call(tools, "mcp__files__read_text_file", Json{{"path", "/etc/hostname"}});
    // The refusal travels as isError and reaches the caller as a failed Result, hence the prefix.
    // Apart from that, a single word is matched, because the full wording belongs to the server.
    EXPECT_TRUE(refused.starts_with("error: ")) << refused;
    EXPECT_NE(refused.find("denied"), std::string::npos) << refused;
}

}  // namespace
}  // namespace moxel
