/*
 * Checks the JSON body that build_completions_body makes from a model, a message list, a context
 * and options. One message list goes through twice, first with ordinary settings and then with
 * compat switches that change how thinking is written, and a second model covers the empty
 * reasoning text. Nothing is sent, so the addresses matter only as input to the builder.
 */
#include "ai/src/providers/openai_completions.h"

#include <gtest/gtest.h>

#include "ai/src/stream.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::assistant_of;
using testing::completions_model;

StreamOptions keyed() { return testing::keyed_options("sk-local"); }

TEST(OpenAICompletionsBody, MessagesAndSwitches) {
    Model model = completions_model("http://x");
    model.compat = Json{{"maxTokensField", "max_completion_tokens"}};
    StreamContext context;
    context.system_prompt = "sys";
    context.tools = std::vector<ToolDefinition>{{"t", "d", Json{{"type", "object"}}}};
    StreamOptions options = keyed();
    options.temperature = 0.5;
    options.max_tokens = 77;
    // The list mixes entries that must reach the body with ones that must not: the image, the tool
    // call's "not json" text, the message that ended in an error and the one holding nothing but
    // unsigned thinking all leave no trace in the expected text.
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
    // Comparing text also pins the order of the members. The two thinking blocks are joined by one
    // line break under the name the first one carries, reasoning_content.
    EXPECT_EQ(
        to_json_text(body),
        R"j({"model":"m","messages":[{"role":"system","content":"sys"},{"role":"user","content":"onetwo"},)j"
        R"j({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"t","arguments":"{\"a\":1}"}}],"content":null},)j"
        R"j({"role":"tool","tool_call_id":"c1","content":"r"},)j"
        R"j({"role":"assistant","content":"ans","reasoning_content":"a\nb"}],)j"
        R"j("stream":true,"stream_options":{"include_usage":true},"max_completion_tokens":77,)j"
        R"j("tools":[{"type":"function","function":{"name":"t","description":"d","parameters":{"type":"object"}}}],"temperature":0.5})j");

    options.reasoning = ThinkingLevel::High;
    // This assignment replaces the whole compat object, so maxTokensField is gone from here on.
    model.compat =
        Json{{"requiresThinkingAsText", true}, {"requiresAssistantAfterToolResult", true}};
    Json thinking_as_text =
        build_completions_body(model, messages, StreamContext{}, options, "max_tokens");
    // The options still hold 0.5; asking for reasoning is what keeps it out.
    EXPECT_FALSE(thinking_as_text.contains("temperature"));
    // Without a system prompt the indexes start at the user message, so 1 is the tool call, whose
    // content is now an empty string instead of null, and 3 is the answer after the skipped error.
    EXPECT_EQ(thinking_as_text["messages"][1]["content"], Json(""));
    EXPECT_EQ(to_json_text(thinking_as_text["messages"][3]["content"]),
              R"j([{"type":"text","text":"a\n\nb"},{"type":"text","text":"ans"}])j");

    Model deepseek = completions_model("https://api.deepseek.com");
    deepseek.reasoning = true;
    std::vector<Message> plain{assistant_of(deepseek, {ContentBlock::text("hi")})};
    // The message has no thinking, yet the field must be there and empty; the compat switch below
    // removes it.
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
