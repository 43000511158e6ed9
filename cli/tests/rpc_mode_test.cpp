/*
 * Calls run_rpc_mode directly, with home and config folders made for the test, and checks the
 * lines it hands to its output callback. A failed setup gives a single init response and exit code
 * 1; a good one gives a session header first, then the answers. The whole input is in the pipe and
 * its write end closed before the call, so the mode meets the end of input and returns without
 * help from a second thread.
 */
#include "cli/src/modes/rpc_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

struct RpcStart {
    testing::TempDir home;
    // Declared after home, so it is destroyed first, while the folder its variables point to still
    // exists.
    testing::ScopedEnv env;
    std::mutex lines_mutex;  // guards lines
    std::vector<std::string> lines;

    RpcStart() {
        env.set("MOXEL_CONFIG_DIR", (home.path() / "config").string())
            .set("HOME", home.path().string());
        home.mkdir("project");
    }

    // Serves the given commands (none: the input is already at its end).
    int run(const CliArgs& args, const std::string& input = "") {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // Nothing reads the pipe yet, so the input must fit in its buffer or this write would
        // block for good.
        EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
        int code =
            run_rpc_mode(args, home.path() / "project", fds[0], [this](std::string_view line) {
                std::lock_guard lock(lines_mutex);
                lines.emplace_back(line);
            });
        ::close(fds[0]);
        return code;
    }
};

TEST(RpcMode, FailedSetupAnswersInitAndWritesNothingElse) {
    RpcStart rpc;
    CliArgs args;
    args.provider = "no-such-provider";
    EXPECT_EQ(rpc.run(args, R"({"type":"get_state"})"
                            "\n"),
              1);
    // The get_state command was already waiting in the pipe, so a single line shows that it was
    // not served.
    ASSERT_EQ(rpc.lines.size(), 1u);
    auto response = parse_json(rpc.lines[0]);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["id"], nullptr);
    EXPECT_EQ((*response)["command"], "init");
    EXPECT_EQ((*response)["success"], false);
    EXPECT_FALSE((*response)["error"].get<std::string>().empty());
}

TEST(RpcMode, HeaderNamesModelFolderAndSession) {
    CliArgs args;
    args.provider = "anthropic";
    args.no_tools = true;
    {
        RpcStart rpc;
        args.no_session = true;
        EXPECT_EQ(rpc.run(args), 0);
        ASSERT_EQ(rpc.lines.size(), 1u);
        auto header = parse_json(rpc.lines[0]);
        ASSERT_TRUE(header);
        std::vector<std::string> keys;
        for (auto it = header->begin(); it != header->end(); ++it) keys.push_back(it.key());
        // Compared as a list, so the order of the keys counts as well as their names.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"type", "provider", "model", "cwd", "sessionId"}));
        EXPECT_EQ((*header)["type"], "session");
        EXPECT_EQ((*header)["provider"], "anthropic");
        EXPECT_EQ((*header)["cwd"], (rpc.home.path() / "project").string());
        EXPECT_EQ((*header)["sessionId"], nullptr);
    }
    {
        RpcStart rpc;
        args.no_session = false;
        // Set only here because the path lies under this block's own home; provider and no_tools
        // carry over from above.
        args.session_dir = (rpc.home.path() / "elsewhere").string();
        EXPECT_EQ(rpc.run(args, R"({"type":"get_session_stats"})"), 0);
        ASSERT_EQ(rpc.lines.size(), 2u);
        auto header = parse_json(rpc.lines[0]);
        auto stats = parse_json(rpc.lines[1]);
        ASSERT_TRUE(header && stats);
        EXPECT_EQ((*stats)["data"]["sessionId"], (*header)["sessionId"]);
        std::string file = (*stats)["data"]["sessionFile"];
        // The closing slash ties the file to that very folder; without it a sibling such as
        // "sessions-old" would match too.
        EXPECT_TRUE(file.starts_with((rpc.home.path() / "elsewhere" / "sessions").string() + "/"))
            << file;
    }
}

}  // namespace
}  // namespace moxel
