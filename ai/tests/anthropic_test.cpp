#include <gtest/gtest.h>

#include "ai/src/providers/anthropic_request.h"
#include "ai/src/stream.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::anthropic_model;

StreamOptions options_with_key(std::string key) {
    StreamOptions options = testing::keyed_options(std::move(key));
    options.cache_retention = CacheRetention::Short;
    return options;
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
