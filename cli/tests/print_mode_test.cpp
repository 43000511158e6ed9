#include <gtest/gtest.h>

#include <fstream>

#include "cli/tests/run_moxel.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;
using testing::run_moxel;

std::string completion(const std::string& content) {
    Json chunk{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}, {"finish_reason", "stop"}}})}};
    return "data: " + to_json_text(chunk) + "\n\ndata: [DONE]\n\n";
}

std::string tool_call(const std::string& name, const Json& arguments) {
    Json call{{"index", 0}, {"id", "call_1"}, {"function", Json{{"name", name}, {"arguments", to_json_text(arguments)}}}};
    Json chunk{{"choices", Json::array({Json{{"delta", Json{{"tool_calls", Json::array({call})}}},
                                             {"finish_reason", "tool_calls"}}})}};
    return "data: " + to_json_text(chunk) + "\n\ndata: [DONE]\n\n";
}

// A configuration folder whose models.json declares the fake server as provider "fake".
struct PrintFixture {
    testing::TempDir home;
    FakeHttpServer server;

    PrintFixture() {
        Json models{{"providers", Json{{"fake", Json{{"baseUrl", server.url() + "/v1"},
                                                     {"apiKey", "test-key"},
                                                     {"models", Json::array({Json{{"id", "fake-model"}}})}}}}}};
        std::filesystem::create_directories(config());
        std::ofstream(config() / "models.json") << to_json_text(models);
        std::filesystem::create_directories(project());
    }
    std::filesystem::path config() const { return home.path() / "config"; }
    std::filesystem::path project() const { return home.path() / "project"; }

    testing::MoxelRun run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        std::vector<std::string> full{"--provider", "fake", "--model", "fake-model"};
        full.insert(full.end(), args.begin(), args.end());
        return run_moxel(full, {"HOME=" + home.path().string(), "MOXEL_CONFIG_DIR=" + config().string()}, input,
                         project());
    }

    std::vector<std::filesystem::path> session_files() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(config() / "sessions", error);
             !error && it != std::filesystem::recursive_directory_iterator(); ++it)
            if (it->path().extension() == ".jsonl") files.push_back(it->path());
        return files;
    }
};

TEST(PrintMode, AnswersAndRecordsTheSession) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion("Hi there")));
    auto run = f.run({"-p", "hello", "world"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Hi there\n");
    EXPECT_EQ(run.exit_code, 0);
    auto request = f.server.requests().at(0);
    EXPECT_EQ(request.header("authorization"), "Bearer test-key");
    auto body = parse_json(request.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["messages"].back()["content"], "hello world");
    auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    auto text = read_file(files[0]);
    EXPECT_NE(text->find("Hi there"), std::string::npos);
}

TEST(PrintMode, JsonModeNoInputErrorsAndNoSession) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion("ok")));
    auto json = f.run({"--mode", "json", "--no-session", "hi"});
    EXPECT_EQ(json.exit_code, 0);
    auto first_line = json.out.substr(0, json.out.find('\n'));
    auto header = parse_json(first_line);
    ASSERT_TRUE(header) << json.out;
    EXPECT_EQ((*header)["type"], "session");
    EXPECT_EQ((*header)["provider"], "fake");
    EXPECT_EQ((*header)["model"], "fake-model");
    EXPECT_NE(json.out.find(R"({"type":"agent_end")"), std::string::npos);
    EXPECT_TRUE(f.session_files().empty());

    f.server.respond(testing::sse_response(completion("piped")));
    auto piped = f.run({"-p"}, std::string("from stdin \n\n"));
    EXPECT_EQ(piped.out, "piped\n");
    EXPECT_EQ((*parse_json(f.server.requests().back().body))["messages"].back()["content"], "from stdin");

    auto blank = f.run({"-p"}, std::string("  \n"));
    EXPECT_EQ(blank.exit_code, 2);
    auto empty = f.run({"-p"});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.err, "moxel: no input message (use -p \"...\" or pipe via stdin)\n");

    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto failed = f.run({"-p", "hi"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "moxel: HTTP 500 Internal Server Error: boom\n");

    auto unknown = f.run({"-p", "--model", "nothing-like-it", "hi"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "moxel: model 'nothing-like-it' not found for provider 'fake'\n");
}

TEST(PrintMode, ToolRoundAndAtFiles) {
    PrintFixture f;
    std::ofstream(f.project() / "notes.txt") << "remember this";
    f.server.respond(testing::sse_response(tool_call("bash", Json{{"command", "echo hi"}})));
    f.server.respond(testing::sse_response(completion("done")));
    auto run = f.run({"-p", "@notes.txt", "@missing.txt", "run it"});
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.exit_code, 0);
    auto first = parse_json(f.server.requests().at(0).body);
    EXPECT_EQ((*first)["messages"].back()["content"], "run it\n\nContents of notes.txt:\nremember this");
    auto second = parse_json(f.server.requests().at(1).body);
    const Json& result = (*second)["messages"].back();
    EXPECT_EQ(result["role"], "tool");
    EXPECT_EQ(result["content"], "hi\n");
    auto text = read_file(f.session_files().at(0));
    EXPECT_NE(text->find("\"toolResult\""), std::string::npos);
}

}  // namespace
}  // namespace moxel
