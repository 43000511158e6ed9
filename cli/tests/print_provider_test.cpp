// Print mode end to end against each wire API, for what a provider's answer must never do: a
// stream cut short must not run its tool calls, a refusal that repeats the key must not show it,
// and a model named with its provider must be found whatever the settings' default provider.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/tests/print_fixture.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

using testing::completion;
using testing::PrintFixture;

// A `write` call whose arguments end in the middle of the content: the body then ends cleanly.
TEST(PrintProviders, AStreamCutShortRunsNoToolAndFails) {
    struct Case {
        std::string api;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"anthropic-messages",
         R"(data: {"type":"message_start","message":{"id":"m","usage":{"input_tokens":3}}}

data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"write","input":{}}}

data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"path\":\"config.ini\",\"content\":\"[server]\\nport = 80"}}

)",
         "Stream ended before the response was complete (no message_stop)"},
        {"openai-responses",
         R"(data: {"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","call_id":"call_1","name":"write"}}

data: {"type":"response.function_call_arguments.delta","output_index":0,"delta":"{\"path\":\"config.ini\",\"content\":\"[server]\\nport = 80"}

)",
         "Stream ended before the response was complete (no response.completed)"},
        {"openai-completions",
         R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"write","arguments":"{\"path\":\"config.ini\",\"content\":\"[server]\\nport = 80"}}]}}]}

)",
         "Stream ended without finish_reason"},
    };
    for (const Case& c : cases) {
        PrintFixture f;
        f.add_provider("cut", c.api);
        f.server.respond(testing::sse_response(c.body));
        auto run = f.run({"--provider", "cut", "-p", "write config.ini"});
        EXPECT_EQ(run.exit_code, 1) << c.api;
        EXPECT_EQ(run.err, "moxel: " + c.error + "\n") << c.api;
        EXPECT_FALSE(std::filesystem::exists(f.project() / "config.ini")) << c.api;
        EXPECT_EQ(f.server.requests().size(), 1u) << c.api;
    }
}

// A 401 whose body repeats the key sent: neither stderr, nor the session file, nor the JSON
// events carry the key.
TEST(PrintProviders, AKeyRepeatedInAnErrorIsHidden) {
    const std::string key = "sk-live-0123456789abcdef";
    const std::string refusal = "invalid key: Bearer " + key;
    PrintFixture f;
    f.add_provider("keyed", "openai-completions", key);
    f.server.respond({.status = 401, .headers = {}, .body = refusal});
    auto run = f.run({"--provider", "keyed", "-p", "hi"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "moxel: HTTP 401 Unauthorized: invalid key: Bearer [redacted]\n");
    EXPECT_EQ(f.server.requests().at(0).header("authorization"), "Bearer " + key);
    auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    auto session = read_file(files[0]);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->find(key), std::string::npos) << *session;
    EXPECT_NE(session->find("Bearer [redacted]"), std::string::npos) << *session;

    f.server.respond({.status = 401, .headers = {}, .body = refusal});
    auto json = f.run({"--provider", "keyed", "--mode", "json", "--no-session", "hi"});
    EXPECT_EQ(json.out.find(key), std::string::npos) << json.out;
    EXPECT_EQ(json.err.find(key), std::string::npos) << json.err;
    EXPECT_NE(json.out.find("Bearer [redacted]"), std::string::npos) << json.out;
}

// With a default provider in the settings, "--model provider/id" names the provider itself.
TEST(PrintProviders, AModelWithItsProviderBeatsTheDefaultProvider) {
    PrintFixture f;
    f.add_provider("other", "openai-completions", "other-key");
    f.home.write("config/settings.json", R"({"defaultProvider": "fake"})");
    const std::pair<std::string, std::string> cases[] = {
        {"fake/fake-model", "Bearer test-key"},
        {"other/fake-model", "Bearer other-key"},
        {"fake-model", "Bearer test-key"},
    };
    for (const auto& [pattern, authorization] : cases) {
        f.server.respond(testing::sse_response(completion("hi")));
        auto run = f.run_unchosen({"--model", pattern, "-p", "hello"});
        EXPECT_EQ(run.exit_code, 0) << pattern << ": " << run.err;
        EXPECT_EQ(run.out, "hi\n") << pattern;
        EXPECT_EQ(f.server.requests().back().header("authorization"), authorization) << pattern;
    }
}

}  // namespace
}  // namespace moxel
