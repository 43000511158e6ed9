#include "ai/src/providers/openai_completions.h"

#include <gtest/gtest.h>

#include "ai/src/stream.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::assistant_of;
using testing::collect;
using testing::completions_model;
using testing::FakeHttpServer;
using testing::kinds;
using testing::sse_fixture_response;

const std::string kFixtures = MOXEL_TEST_DATA_DIR "/fixtures/openai_completions/";

StreamOptions keyed() { return testing::keyed_options("sk-local"); }

TEST(OpenAICompletions, StreamsReasoningTextAndToolCalls) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kFixtures + "tools.sse", {.chunk_size = 5}));
    StreamContext context;
    context.system_prompt = "";
    context.messages.push_back(UserMessage{{ContentBlock::text("hi")}, 1});
    auto events =
        collect(stream_response(completions_model(server.url() + "//"), context, keyed()));
    EXPECT_EQ(kinds(events),
              (std::vector<std::string>{
                  "start", "thinking_start", "thinking_delta", "thinking_delta", "text_start",
                  "text_delta", "toolcall_start", "toolcall_delta", "toolcall_delta",
                  "toolcall_start", "toolcall_delta", "toolcall_delta", "text_delta",
                  "thinking_end", "text_end", "toolcall_end", "toolcall_end", "done"}));
    const AssistantMessage& done = events.back().message;
    EXPECT_EQ(events.back().reason, "toolUse");
    EXPECT_EQ(done.response_model, "gpt-x-2025");
    EXPECT_EQ(done.content[0].as_thinking()->thinking, "Thinking.");
    EXPECT_EQ(done.content[0].as_thinking()->thinking_signature, "reasoning_content");
    EXPECT_EQ(done.content[1].as_text()->text, "Let me look.");
    const ToolCall* read = done.content[2].as_tool_call();
    EXPECT_EQ(read->id, "call_a");
    EXPECT_EQ(read->name, "read");
    EXPECT_EQ(read->arguments.get(), (Json{{"path", "a.txt"}}));
    const ToolCall* ls = done.content[3].as_tool_call();
    EXPECT_EQ(ls->id, "call_b");
    EXPECT_EQ(ls->thought_signature,
              R"({"type":"reasoning.encrypted","id":"call_b","data":"enc"})");
    EXPECT_EQ(done.usage.input, 70u);
    EXPECT_EQ(done.usage.cache_read, 30u);
    EXPECT_EQ(done.usage.total_tokens, 120u);
    EXPECT_DOUBLE_EQ(done.usage.cost.total, 70 * (1 / 1e6) + 20 * (2 / 1e6) + 30 * (0.5 / 1e6));

    auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-local");
    EXPECT_EQ(
        request.body,
        R"j({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,"stream_options":{"include_usage":true},"max_tokens":1000})j");
}

TEST(OpenAICompletions, EndsWithoutFinishReasonOrWithAnUnknownOne) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kFixtures + "no_finish.sse"));
    server.respond(sse_fixture_response(kFixtures + "odd_finish.sse"));
    server.respond({.status = 401, .headers = {}, .body = "bad key"});
    Model model = completions_model(server.url());
    auto no_finish = collect(stream_response(model, StreamContext{}, keyed()));
    EXPECT_EQ(kinds(no_finish),
              (std::vector<std::string>{"start", "text_start", "text_delta", "toolcall_start",
                                        "toolcall_delta", "text_end", "toolcall_end", "error"}));
    EXPECT_EQ(no_finish.back().message.error_message, "Stream ended without finish_reason");
    // A call streamed without an id gets one, so later requests to stricter providers work.
    const std::string& id = no_finish.back().message.content[1].as_tool_call()->id;
    EXPECT_TRUE(id.starts_with("call_") && id.size() == 21) << id;

    auto odd = collect(stream_response(model, StreamContext{}, keyed()));
    EXPECT_EQ(odd.back().message.error_message, "Provider finish_reason: content_filter");
    EXPECT_FALSE(odd.back().message.response_model);

    auto unauthorized = collect(stream_response(model, StreamContext{}, keyed()));
    EXPECT_EQ(unauthorized.back().message.error_message, "HTTP 401 Unauthorized: bad key");
    Model nobody = model;
    nobody.provider = "nobody";
    EXPECT_EQ(collect(stream_response(nobody, StreamContext{}, StreamOptions::defaults()))
                  .back()
                  .message.error_message,
              "no API key for nobody");
}

TEST(OpenAICompletions, RefusalEndsAsAnErrorWithItsText) {
    FakeHttpServer server;
    for (const auto& events :
         testing::events_per_replay(server, kFixtures + "refusal.sse",
                                    completions_model(server.url()), StreamContext{}, keyed())) {
        EXPECT_EQ(kinds(events), (std::vector<std::string>{"start", "error"}));
        const AssistantMessage& message = events.back().message;
        EXPECT_EQ(message.stop_reason, StopReason::Error);
        EXPECT_EQ(message.error_message, "I'm sorry, I can't help with that.");
        EXPECT_TRUE(message.content.empty());
        EXPECT_EQ(message.usage.total_tokens, 21u);
    }
}

TEST(OpenAICompletionsBody, MessagesAndSwitches) {
    Model model = completions_model("http://x");
    model.compat = Json{{"maxTokensField", "max_completion_tokens"}};
    StreamContext context;
    context.system_prompt = "sys";
    context.tools = std::vector<ToolDefinition>{{"t", "d", Json{{"type", "object"}}}};
    StreamOptions options = keyed();
    options.temperature = 0.5;
    options.max_tokens = 77;
    std::vector<Message> messages{
        UserMessage{{ContentBlock::text("one"), ImageContent{"AA==", "image/png"},
                     ContentBlock::text("two")},
                    1},
        assistant_of(model, {ToolCall{"c1", "t", Json{{"a", 1}}, std::string("not json")}},
                     StopReason::ToolUse),
        ToolResultMessage{"c1", "t", {ContentBlock::text("r")}, std::nullopt, true, 2},
        assistant_of(model, {ContentBlock::text("x")}, StopReason::Error),
        assistant_of(model, {ThinkingContent{SharedText("a"), std::string("reasoning_content"),
                                             std::nullopt},
                             ThinkingContent{SharedText("b"), std::nullopt, std::nullopt},
                             ContentBlock::text("ans")}),
        assistant_of(model,
                     {ThinkingContent{SharedText("only thinking"), std::nullopt, std::nullopt}}),
    };
    Json body = build_completions_body(model, messages, context, options, "max_completion_tokens");
    EXPECT_EQ(
        to_json_text(body),
        R"j({"model":"m","messages":[{"role":"system","content":"sys"},{"role":"user","content":"onetwo"},)j"
        R"j({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"t","arguments":"{\"a\":1}"}}],"content":null},)j"
        R"j({"role":"tool","tool_call_id":"c1","content":"r"},)j"
        R"j({"role":"assistant","content":"ans","reasoning_content":"a\nb"}],)j"
        R"j("stream":true,"stream_options":{"include_usage":true},"max_completion_tokens":77,)j"
        R"j("tools":[{"type":"function","function":{"name":"t","description":"d","parameters":{"type":"object"}}}],"temperature":0.5})j");

    options.reasoning = ThinkingLevel::High;
    model.compat =
        Json{{"requiresThinkingAsText", true}, {"requiresAssistantAfterToolResult", true}};
    Json thinking_as_text =
        build_completions_body(model, messages, StreamContext{}, options, "max_tokens");
    EXPECT_FALSE(thinking_as_text.contains("temperature"));
    EXPECT_EQ(thinking_as_text["messages"][1]["content"], Json(""));
    EXPECT_EQ(to_json_text(thinking_as_text["messages"][3]["content"]),
              R"j([{"type":"text","text":"a\n\nb"},{"type":"text","text":"ans"}])j");

    Model deepseek = completions_model("https://api.deepseek.com");
    deepseek.reasoning = true;
    std::vector<Message> plain{assistant_of(deepseek, {ContentBlock::text("hi")})};
    EXPECT_EQ(build_completions_body(deepseek, plain, StreamContext{}, keyed(),
                                     "max_tokens")["messages"][0]["reasoning_content"],
              "");
    deepseek.compat = Json{{"requiresReasoningContentOnAssistantMessages", false}};
    EXPECT_FALSE(build_completions_body(deepseek, plain, StreamContext{}, keyed(),
                                        "max_tokens")["messages"][0]
                     .contains("reasoning_content"));
}

}  // namespace
}  // namespace moxel
