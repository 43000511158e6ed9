// Calls of one answer that touch the same file take effect in the order the model wrote them,
// though the batch runs concurrently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/src/run.h"
#include "agent/tests/scripted_stream.h"
#include "platform/testing/temp_dir.h"
#include "tools/src/edit.h"
#include "tools/src/read.h"
#include "tools/src/write.h"
#include "tools/tests/tool_test_support.h"

namespace moxel {
namespace {

using testing::assistant;
using testing::ScriptedStream;

Json write_call(std::string content) {
    return {{"path", "f.txt"}, {"content", std::move(content)}};
}
Json edit_call(std::string old_text, std::string new_text) {
    return {{"path", "f.txt"},
            {"edits",
             Json::array({{{"oldText", std::move(old_text)}, {"newText", std::move(new_text)}}})}};
}
Json read_call() { return {{"path", "f.txt"}}; }

struct Call {
    std::string tool;
    Json arguments;
};

struct OrderCase {
    std::string name;
    std::optional<std::string> initial;  // the file before the batch; none: it does not exist
    std::vector<Call> calls;
    std::string final_content;
    // Per call, a text its result must hold (every result must be a success).
    std::vector<std::string> result_holds;
};

// Runs the calls as one answer of the model and returns the results in call order.
std::vector<ToolResultMessage> run_as_one_answer(const std::filesystem::path& cwd,
                                                 const std::vector<Call>& calls) {
    ScriptedStream script;
    std::vector<ContentBlock> blocks;
    for (std::size_t i = 0; i < calls.size(); ++i)
        blocks.push_back(
            testing::tool_call("c" + std::to_string(i), calls[i].tool, calls[i].arguments));
    script.add(assistant(std::move(blocks), StopReason::ToolUse));
    script.add(assistant({ContentBlock::text("done")}));

    AgentConfig config;
    config.model.api = "fake-api";
    config.model.provider = "fake";
    config.model.id = "fake-model";
    config.stream_fn = script.fn();
    config.tools = {std::make_shared<WriteTool>(cwd), std::make_shared<EditTool>(cwd),
                    std::make_shared<ReadTool>(cwd)};
    Agent agent(std::move(config));
    agent.append_user_message("go");
    run_agent_loop(agent, CancelToken());

    std::vector<ToolResultMessage> results;
    for (const auto& message : agent.messages)
        if (const auto* result = message.as_tool_result()) results.push_back(*result);
    return results;
}

TEST(BatchOrder, CallsOnOneFileTakeEffectInCallOrderOnEveryRun) {
    const std::vector<OrderCase> cases = {
        {"two writes",
         std::nullopt,
         {{"write", write_call("v1")}, {"write", write_call("v2")}},
         "v2",
         {"Successfully wrote 2 bytes", "Successfully wrote 2 bytes"}},
        {"write then edit",
         std::nullopt,
         {{"write", write_call("A")}, {"edit", edit_call("A", "B")}},
         "B",
         {"Successfully wrote", "Successfully replaced"}},
        {"edit then edit",
         "A",
         {{"edit", edit_call("A", "B")}, {"edit", edit_call("B", "C")}},
         "C",
         {"Successfully replaced", "Successfully replaced"}},
        {"a read between",
         std::nullopt,
         {{"write", write_call("v1")}, {"read", read_call()}, {"write", write_call("v2")}},
         "v2",
         {"Successfully wrote", "v1", "Successfully wrote"}},
    };
    // The calls start together: a race would show in some of the runs.
    constexpr int kRuns = 25;
    for (const auto& c : cases) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(c.name + ", run " + std::to_string(run));
            ::moxel::testing::TempDir dir;
            if (c.initial) dir.write("f.txt", *c.initial);
            const auto results = run_as_one_answer(dir.path(), c.calls);
            ASSERT_EQ(results.size(), c.calls.size());
            for (std::size_t i = 0; i < results.size(); ++i) {
                const std::string text = join_text_blocks(results[i].content);
                EXPECT_FALSE(results[i].is_error) << text;
                EXPECT_NE(text.find(c.result_holds[i]), std::string::npos) << text;
            }
            ASSERT_EQ(::moxel::testing::file_bytes(dir.path() / "f.txt"), c.final_content);
        }
    }
}

}  // namespace
}  // namespace moxel
