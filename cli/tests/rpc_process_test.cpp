#include <gtest/gtest.h>

#include <sstream>

#include "cli/src/modes/rpc_wire.h"
#include "cli/tests/print_fixture.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

using testing::completion;
using testing::PrintFixture;

std::vector<Json> json_lines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = parse_json(line);
        // EXPECT, not ASSERT, because ASSERT needs a function that returns void. A bad line is
        // reported and left out, which moves the later ones up by one.
        EXPECT_TRUE(parsed) << line;
        if (parsed) lines.push_back(*parsed);
    }
    return lines;
}

TEST(RpcProcess, ServesAPromptFromStdinAndDrainsAtTheEndOfInput) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion("Hi there")));
    auto run = f.run({"--mode", "rpc"}, std::string(R"({"id":1,"type":"prompt","message":"hello"})"
                                                    "\n"));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto lines = json_lines(run.out);
    // Three is the least that the checks below need: the header, agent_end and the response. The
    // number of events between them is left open.
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines.front()["type"], "session");
    EXPECT_EQ(lines.front()["provider"], "fake");
    EXPECT_EQ(lines.front()["model"], "fake-model");
    EXPECT_TRUE(lines.front()["sessionId"].is_string());
    // Comparing the whole object also rules out extra fields, such as a data part that tells of
    // unsaved messages.
    EXPECT_EQ(lines.back(),
              (Json{{"id", 1}, {"type", "response"}, {"command", "prompt"}, {"success", true}}));
    EXPECT_EQ(lines[lines.size() - 2]["type"], "agent_end");
    EXPECT_EQ(f.request_messages(0).back()["content"], "hello");

    auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    auto entries = testing::session_entries(files[0]);
    // The prompt and its answer, in that order, so entries[1] is the assistant's message.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"]["content"][0]["text"], "Hi there");
}

TEST(RpcProcess, FailedSetupWritesOnlyTheInitResponse) {
    PrintFixture f;
    auto run = f.run({"--mode", "rpc", "--model", "no-such-model-anywhere"},
                     std::string(R"({"type":"get_state"})"
                                 "\n"));
    EXPECT_EQ(run.exit_code, 1);
    auto lines = json_lines(run.out);
    // Neither a session header nor an answer to get_state may appear, although the command was
    // supplied.
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0]["id"], nullptr);
    EXPECT_EQ(lines[0]["command"], "init");
    EXPECT_EQ(lines[0]["success"], false);
}

// `moxel config` reports the thinking level that a run takes: a model without reasoning runs
// with "off" whatever the settings ask for.
TEST(RpcProcess, ConfigReportsTheThinkingLevelOfGetState) {
    // Three cases that must all end at "off": no level asked for, one given as a suffix of the
    // model, and one in a setting of its own.
    const std::vector<std::string> settings_files = {
        {R"({"defaultProvider": "fake", "defaultModel": "fake-model"})"},
        {R"({"defaultProvider": "fake", "defaultModel": "fake-model:medium"})"},
        {R"({"defaultProvider": "fake", "defaultModel": "fake-model",
             "defaultThinkingLevel": "high"})"},
    };
    for (const std::string& settings : settings_files) {
        // A new fixture for each case keeps one case's settings and sessions out of the next.
        PrintFixture f;
        f.home.write("config/settings.json", settings);
        auto state = f.run_unchosen({"--mode", "rpc"}, std::string(R"({"type":"get_state"})"
                                                                   "\n"));
        auto lines = json_lines(state.out);
        // The header and the answer to get_state, which is therefore lines[1].
        ASSERT_EQ(lines.size(), 2u) << settings << "\n" << state.out << state.err;
        EXPECT_EQ(lines[1]["data"]["thinkingLevel"], "off") << settings;
        auto report = f.run_unchosen({"config"});
        EXPECT_EQ(report.exit_code, 0) << report.err;
        // The line break in the searched text makes "off" the end of its row, so a longer value
        // cannot match.
        EXPECT_NE(report.out.find("  thinking        off\n"), std::string::npos) << settings << "\n"
                                                                                 << report.out;
    }
}

// set_model takes the patterns of --model, but resolves a bare id without the settings: a custom
// provider's model needs "provider" or a "provider/" prefix. A field that is there but no text is
// refused, never read as absent (which would switch to the default model).
TEST(RpcProcess, SetModelTakesModelPatternsAndRefusesFieldsThatAreNoText) {
    PrintFixture f;
    f.add_provider("other", "openai-completions", "other-key");
    f.home.write("config/settings.json", R"({"defaultProvider": "fake"})");
    struct Row {
        Json fields;
        std::string model;  // "provider/id" of the answer, or empty for a refusal
        std::string error;
    };
    // The order matters, as all rows go to one run. The bare "fake-model" follows a switch to
    // provider "other" and is still looked up under "anthropic", so neither the current model nor
    // the settings decide. The row with provider "fake" is the last to succeed; the four refusals
    // after it must leave its model in place.
    const std::vector<Row> rows = {
        {Json::object(), "anthropic/claude-opus-4-8", ""},
        {Json{{"modelId", "sonnet:low"}}, "anthropic/claude-sonnet-4-6", ""},
        {Json{{"modelId", "openai/gpt-4o"}}, "openai/gpt-4o", ""},
        {Json{{"provider", "google"}}, "google/gemini-3.1-pro-preview", ""},
        {Json{{"modelId", "other/fake-model"}}, "other/fake-model", ""},
        {Json{{"modelId", "fake-model"}}, "",
         "model 'fake-model' not found for provider 'anthropic'"},
        {Json{{"provider", "fake"}, {"modelId", "fake-model"}}, "fake/fake-model", ""},
        {Json{{"modelId", 5}}, "", "modelId must be a string"},
        {Json{{"modelId", nullptr}}, "", "modelId must be a string"},
        {Json{{"provider", "fake"}, {"modelId", Json{{"id", "x"}}}}, "",
         "modelId must be a string"},
        {Json{{"provider", Json::array({"fake"})}, {"modelId", "fake-model"}}, "",
         "provider must be a string"},
    };
    std::string input;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The row's index serves as the id, so an answer that is missing or out of order shows up
        // as a mismatch below.
        Json command{{"id", i}, {"type", "set_model"}};
        for (const auto& [key, value] : rows[i].fields.items()) command[key] = value;
        input += to_json_text(command) + "\n";
    }
    // Sent last, to show which model is in force once the refusals are through.
    input += R"({"type":"get_state"})"
             "\n";
    auto run = f.run({"--mode", "rpc", "--no-session"}, input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), rows.size() + 2) << run.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(to_json_text(rows[i].fields));
        const Json& response = lines[i + 1];
        EXPECT_EQ(response["id"], i);
        if (rows[i].model.empty())
            EXPECT_EQ(response, rpc_error_response(i, "set_model", rows[i].error));
        else
            EXPECT_EQ(response, rpc_data_response(i, "set_model", Json{{"model", rows[i].model}}));
    }
    // The refusals left the last model that was set.
    EXPECT_EQ(lines.back()["data"]["provider"], "fake");
    // Had the null modelId been read as absent, that row would have switched to the default model,
    // and these two checks would see it.
    EXPECT_EQ(lines.back()["data"]["model"], "fake-model");
}

}  // namespace
}  // namespace moxel
