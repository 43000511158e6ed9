#include <gtest/gtest.h>

#include "ai/src/providers/anthropic_request.h"
#include "ai/src/stream.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::anthropic_model;
using testing::collect;
using testing::FakeHttpServer;
using testing::kinds;
using testing::sse_fixture_response;

const std::string kFixtures = MOXEL_TEST_DATA_DIR "/fixtures/anthropic/";

StreamOptions options_with_key(std::string key) {
    StreamOptions options = testing::keyed_options(std::move(key));
    options.cache_retention = CacheRetention::Short;
    return options;
}

TEST(AnthropicClient, StreamsThinkingTextAndToolUse) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kFixtures + "tool_use.sse", {.chunk_size = 7}));
    StreamContext context;
    context.system_prompt = "Be brief.";
    context.messages.push_back(UserMessage{{ContentBlock::text("read a.txt")}, 1});
    context.tools = std::vector<ToolDefinition>{{"read", "Reads a file", Json{{"type", "object"}}}};
    auto events = collect(stream_response(anthropic_model(server.url() + "//"), context,
                                          options_with_key("sk-test")));

    EXPECT_EQ(kinds(events),
              (std::vector<std::string>{"start", "thinking_start", "thinking_delta", "thinking_end",
                                        "text_start", "text_delta", "text_delta", "text_end",
                                        "toolcall_start", "toolcall_delta", "toolcall_delta",
                                        "toolcall_delta", "toolcall_end", "done"}));
    // The second argument delta's partial shows the arguments repaired from the first two
    // fragments.
    EXPECT_EQ(events[10].message.content[2].as_tool_call()->arguments.get(),
              (Json{{"path", "a.t"}}));
    EXPECT_EQ(events[12].tool_call->arguments.get(), (Json{{"path", "a.txt"}}));
    const AssistantMessage& done = events.back().message;
    EXPECT_EQ(events.back().reason, "toolUse");
    EXPECT_EQ(done.stop_reason, StopReason::ToolUse);
    EXPECT_EQ(done.response_id, "msg_01");
    EXPECT_EQ(done.content[0].as_thinking()->thinking_signature, "sig-asig-b");
    EXPECT_EQ(done.content[0].as_thinking()->redacted, false);
    EXPECT_EQ(done.content[1].as_text()->text, "Reading é now.");
    EXPECT_EQ(done.usage.input, 10u);
    EXPECT_EQ(done.usage.output, 120u);
    EXPECT_EQ(done.usage.cache_read, 5u);
    EXPECT_EQ(done.usage.total_tokens, 135u);
    EXPECT_DOUBLE_EQ(done.usage.cost.output, 120 * (15 / 1e6));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(requests[0].has_header("anthropic-beta"));
    EXPECT_EQ(
        requests[0].body,
        R"j({"model":"claude-sonnet-4-6","max_tokens":8192,"messages":[{"role":"user","content":[{"type":"text","text":"read a.txt","cache_control":{"type":"ephemeral"}}]}],)j"
        R"j("stream":true,"system":[{"type":"text","text":"Be brief.","cache_control":{"type":"ephemeral"}}],)j"
        R"j("tools":[{"name":"read","description":"Reads a file","input_schema":{"type":"object"},"eager_input_streaming":true}]})j");
}

TEST(AnthropicClient, FinalInputCountComesFromMessageDelta) {
    FakeHttpServer server;
    StreamContext context;
    context.messages.push_back(UserMessage{{ContentBlock::text("search")}, 1});
    for (const auto& events : testing::events_per_replay(
             server, kFixtures + "final_input_in_message_delta.sse", anthropic_model(server.url()),
             context, options_with_key("k"))) {
        ASSERT_EQ(events.back().kind, AssistantEventKind::Done);
        const Usage& usage = events.back().message.usage;
        // All four counts from the closing reading, not the input of the opening one.
        EXPECT_EQ(usage.input, 15665u);
        EXPECT_EQ(usage.output, 510u);
        EXPECT_EQ(usage.cache_read, 20u);
        EXPECT_EQ(usage.cache_write, 100u);
        EXPECT_EQ(usage.total_tokens, 15665u + 510u + 20u + 100u);
        EXPECT_DOUBLE_EQ(usage.cost.input, 15665 * (3 / 1e6));
    }
}

TEST(AnthropicClient, ErrorEventRefusalAndHttpFailures) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kFixtures + "error_event.sse"));
    server.respond(sse_fixture_response(kFixtures + "refusal.sse"));
    server.respond({.status = 529, .headers = {}, .body = "overloaded"});
    server.respond({.status = 401, .headers = {}, .body = R"j({"error":"bad key"})j"});
    Model model = anthropic_model(server.url());
    StreamContext context;
    context.messages.push_back(UserMessage{{ContentBlock::text("hi")}, 1});

    auto error = collect(stream_response(model, context, options_with_key("k")));
    EXPECT_EQ(error.back().kind, AssistantEventKind::Error);
    EXPECT_EQ(error.back().message.error_message, "Overloaded");
    EXPECT_EQ(error.back().message.content[0].as_text()->text, "Hel");

    auto refusal = collect(stream_response(model, context, options_with_key("k")));
    EXPECT_EQ(kinds(refusal),
              (std::vector<std::string>{"start", "thinking_start", "thinking_end", "done"}));
    EXPECT_EQ(refusal.back().reason, "stop");
    EXPECT_EQ(refusal.back().message.stop_reason, StopReason::Error);
    EXPECT_FALSE(refusal.back().message.error_message);
    EXPECT_EQ(refusal.back().message.content[0].as_thinking()->redacted, true);

    auto overloaded = collect(stream_response(model, context, options_with_key("k")));
    ASSERT_EQ(overloaded.size(), 1u);
    EXPECT_EQ(overloaded[0].message.error_message, "HTTP 529 <unknown status code>: overloaded");
    auto unauthorized = collect(stream_response(model, context, options_with_key("k")));
    EXPECT_EQ(unauthorized[0].message.error_message,
              R"j(HTTP 401 Unauthorized: {"error":"bad key"})j");

    Model no_key = model;
    no_key.provider = "nobody";
    auto missing = collect(stream_response(no_key, context, StreamOptions::defaults()));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].message.error_message, "no API key for provider 'nobody'");
}

TEST(AnthropicRequest, OAuthCopilotThinkingAndCaching) {
    Model model = anthropic_model("https://x.example");
    StreamContext context;
    std::vector<Message> messages{UserMessage{{ImageContent{"AA==", "image/png"}}, 1}};
    StreamOptions options = options_with_key("");
    options.reasoning = ThinkingLevel::High;
    options.cache_retention = CacheRetention::Long;
    options.temperature = 0.5;
    auto oauth = build_anthropic_request(model, context, messages, options, "sk-ant-oat01-abc");
    EXPECT_EQ(oauth.headers[2], (HttpHeader{"authorization", "Bearer sk-ant-oat01-abc"}));
    EXPECT_EQ(oauth.headers[3],
              (HttpHeader{"anthropic-beta", "claude-code-20250219,oauth-2025-04-20"}));
    EXPECT_EQ(
        to_json_text(oauth.body),
        R"j({"model":"claude-sonnet-4-6","max_tokens":17408,"messages":[{"role":"user","content":[{"type":"text","text":"(see attached image)"},)j"
        R"j({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="},"cache_control":{"type":"ephemeral","ttl":"1h"}}]}],)j"
        R"j("stream":true,"system":[{"type":"text","text":"You are Claude Code, Anthropic's official CLI for Claude.","cache_control":{"type":"ephemeral","ttl":"1h"}}],)j"
        R"j("thinking":{"type":"enabled","budget_tokens":16384}})j");

    model.compat = Json{{"forceAdaptiveThinking", true}};
    options.reasoning = ThinkingLevel::Minimal;
    auto adaptive = build_anthropic_request(model, context, messages, options, "key");
    EXPECT_EQ(adaptive.body["thinking"], (Json{{"type", "adaptive"}, {"display", "summarized"}}));
    EXPECT_EQ(adaptive.body["output_config"], (Json{{"effort", "low"}}));
    EXPECT_EQ(adaptive.body["max_tokens"], 8192);

    Model copilot = anthropic_model("https://api.individual.githubcopilot.com/");
    copilot.provider = "github-copilot";
    copilot.provider = "github-copilot";
    std::vector<Message> after_tool{UserMessage{{ContentBlock::text("x")}, 1},
                                    ToolResultMessage{"id", "read", {}, std::nullopt, false, 2}};
    auto copilot_request =
        build_anthropic_request(copilot, context, after_tool, options_with_key(""),
                                "tid=1;proxy-ep=proxy.enterprise.example;x=2");
    EXPECT_EQ(copilot_request.url, "https://api.enterprise.example/v1/messages");
    EXPECT_EQ(copilot_request.headers[2],
              (HttpHeader{"authorization", "Bearer tid=1;proxy-ep=proxy.enterprise.example;x=2"}));
    EXPECT_EQ(copilot_request.headers.back(), (HttpHeader{"Openai-Intent", "conversation-edits"}));
    EXPECT_EQ(copilot_request.headers[copilot_request.headers.size() - 2],
              (HttpHeader{"X-Initiator", "agent"}));
}

TEST(AnthropicRequest, MessageConversion) {
    Model model = anthropic_model("https://x.example");
    model.provider = "fireworks";
    StreamContext context;
    context.tools = std::vector<ToolDefinition>{{"t", "d", Json::object()}};
    AssistantMessage image_only;
    image_only.content = {ImageContent{"AA==", "image/png"}};
    AssistantMessage calls;
    calls.content = {ThinkingContent{SharedText("plain"), std::nullopt, std::nullopt},
                     ToolCall{"a:b.c", "t", Json::object(), std::nullopt}};
    std::vector<Message> messages{
        UserMessage{{}, 1}, image_only, calls,
        ToolResultMessage{"a:b.c", "t", {ContentBlock::text("r1")}, std::nullopt, false, 2},
        ToolResultMessage{"x", "t", {}, std::nullopt, true, 3}};
    StreamOptions options = options_with_key("");
    options.cache_retention = CacheRetention::None;
    auto request = build_anthropic_request(model, context, messages, options, "key");
    EXPECT_EQ(
        to_json_text(request.body["messages"]),
        R"j([{"role":"user","content":[{"type":"text","text":""}]},)j"
        R"j({"role":"assistant","content":[{"type":"text","text":"plain"},{"type":"tool_use","id":"a_b_c","name":"t","input":{}}]},)j"
        R"j({"role":"user","content":[{"type":"tool_result","tool_use_id":"a_b_c","content":[{"type":"text","text":"r1"}],"is_error":false},)j"
        R"j({"type":"tool_result","tool_use_id":"x","content":[{"type":"text","text":""}],"is_error":true}]}])j");
    EXPECT_FALSE(request.body["tools"][0].contains("eager_input_streaming"));
    EXPECT_EQ(request.headers[3],
              (HttpHeader{"anthropic-beta", "fine-grained-tool-streaming-2025-05-14"}));
}

}  // namespace
}  // namespace moxel
