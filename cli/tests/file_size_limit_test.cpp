// Under a file-size limit (ulimit -f) a session write that goes past it fails like a full disk:
// the run goes on, says what was lost and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/tests/print_fixture.h"

namespace moxel {
namespace {

using namespace std::chrono_literals;
using testing::PrintFixture;

constexpr std::size_t limit = 64 * 1024;

// Every file under the configuration folder whose name ends in ".tmp".
std::vector<std::filesystem::path> temporary_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); ++it)
        if (it->path().extension() == ".tmp") found.push_back(it->path());
    return found;
}

TEST(FileSizeLimit, ASessionWritePastTheLimitIsReportedAndTheRunGoesOn) {
    // The prompt alone is larger than the limit: the session's first write goes past it.
    const std::string prompt = "please read " + std::string(2 * limit, 'x');
    const std::string rpc_prompt =
        to_json_text(Json{{"id", 1}, {"type", "prompt"}, {"message", prompt}}) + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* answer_seen;  // in stdout
    };
    const Case cases[] = {
        {"text", {"-p"}, prompt, "the answer"},
        {"json", {"--mode", "json"}, prompt, R"("type":"agent_end")"},
        {"rpc", {"--mode", "rpc"}, rpc_prompt, R"("type":"agent_end")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFixture f;
        f.server.respond(testing::sse_response(testing::completion("the answer")));
        // stdout is a pipe, which the limit does not bound.
        auto child = f.start(c.args, testing::ChildStdout::read_pipe, c.input, limit);
        ASSERT_TRUE(child.started());
        const auto run = child.wait();

        EXPECT_EQ(run.killed_by, 0) << run.err;
        EXPECT_NE(run.out.find(c.answer_seen), std::string::npos) << run.out.substr(0, 2000);
        EXPECT_NE((run.out + run.err).find("File too large"), std::string::npos)
            << run.err << run.out.substr(0, 2000);
        EXPECT_EQ(temporary_files(f.config()), std::vector<std::filesystem::path>{});
    }
}

}  // namespace
}  // namespace moxel
