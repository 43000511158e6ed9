#include "ai/src/providers/google_generative_ai.h"

#include <gtest/gtest.h>

#include "ai/src/stream.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::assistant_of;
using testing::collect;
using testing::FakeHttpServer;
using testing::gemini_model;
using testing::is_generated_call_id;
using testing::sse_fixture_response;

const std::string kAnswer =
    MOXEL_TEST_DATA_DIR "/fixtures/cases/google-generative-ai/text_and_function_calls/response.sse";

StreamOptions keyed() { return testing::keyed_options("g-key"); }

// The events of this answer are pinned by its case folder; here what a folder cannot show: the
// made-up call ids, new in every turn, and the request with the options' temperature but without
// the model's or the options' own headers.
TEST(GoogleGenerativeAI, CallsGetNewIdsInEveryTurn) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kAnswer, {.chunk_size = 5}));
    server.respond(sse_fixture_response(kAnswer));
    Model model = gemini_model(server.url() + "/");
    model.headers = std::map<std::string, std::string>{{"x-model", "m"}};
    StreamOptions options = keyed();
    options.headers = {{"x-option", "o"}};
    options.temperature = 0.5;
    StreamContext context;
    context.messages.push_back(UserMessage{{ContentBlock::text("hi")}, 1});
    const AssistantMessage done = collect(stream_response(model, context, options)).back().message;
    ASSERT_EQ(done.content.size(), 3u);
    const ToolCall* read = done.content[1].as_tool_call();
    const ToolCall* ls = done.content[2].as_tool_call();
    ASSERT_TRUE(read && ls);
    EXPECT_TRUE(is_generated_call_id(read->id)) << read->id;
    EXPECT_TRUE(is_generated_call_id(ls->id)) << ls->id;
    EXPECT_NE(read->id, ls->id);

    // The next turn's calls get new ids, never call_0 again.
    context.messages.push_back(done);
    auto second = collect(stream_response(model, context, options)).back().message;
    for (const auto& block : second.content) {
        if (auto* call = block.as_tool_call()) {
            EXPECT_TRUE(is_generated_call_id(call->id)) << call->id;
            EXPECT_TRUE(call->id != read->id && call->id != ls->id) << call->id;
        }
    }

    auto request = server.requests().at(0);
    std::string golden = request.golden_text();
    EXPECT_EQ(golden.substr(0, golden.find("\n\n")),
              "POST /v1beta/models/gemini-x:streamGenerateContent?alt=sse\n"
              "content-type: application/json\nx-goog-api-key: g-key");
    EXPECT_EQ(
        request.body,
        R"j({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":2000,"temperature":0.5}})j");
}

TEST(GoogleGenerativeAIBody, ContentsToolsAndGenerationConfig) {
    Model model = gemini_model("http://x");
    StreamContext context;
    context.system_prompt = "Be brief.";
    Json schema =
        parse_json(R"j({"$schema":"http://json-schema.org/draft-07/schema#","type":"object",
        "properties":{"additionalProperties":{"type":"string"},"opts":{"type":"object","additionalProperties":false,
        "properties":{"list":{"type":"array","items":[{"type":"object","additionalProperties":true,"$schema":"x"}]}}}},
        "additionalProperties":false,"required":["opts"]})j")
            .value();
    context.tools = std::vector<ToolDefinition>{{"read", "Reads", schema}};
    context.messages = {
        UserMessage{{ContentBlock::text("look"), ImageContent{"AA==", "image/png"}}, 1},
        assistant_of(model,
                     {ThinkingContent{SharedText("hmm"), std::nullopt, std::nullopt},
                      ContentBlock::text("ok"),
                      ToolCall{"call_1", "read", Json{{"path", "a"}}, std::nullopt}},
                     StopReason::ToolUse),
        ToolResultMessage{"call_1",
                          "read",
                          {ContentBlock::text("one"), ImageContent{"AA==", "image/png"},
                           ContentBlock::text("two")},
                          std::nullopt,
                          true,
                          2},
        UserMessage{{ThinkingContent{SharedText("t"), std::nullopt, std::nullopt}}, 3},
        assistant_of(model,
                     {ThinkingContent{SharedText("only thinking"), std::nullopt, std::nullopt}}),
        assistant_of(model, {ContentBlock::text("failed")}, StopReason::Error),
    };
    StreamOptions options = keyed();
    options.temperature = 0.7;
    options.reasoning = ThinkingLevel::Low;
    EXPECT_EQ(
        to_json_text(build_google_body(model, context, options)),
        R"j({"contents":[{"role":"user","parts":[{"text":"look"},{"inlineData":{"mimeType":"image/png","data":"AA=="}}]},)j"
        R"j({"role":"model","parts":[{"text":"ok"},{"functionCall":{"name":"read","args":{"path":"a"}}}]},)j"
        R"j({"role":"user","parts":[{"functionResponse":{"name":"read","response":{"result":"onetwo"}}}]},)j"
        R"j({"role":"user","parts":[{"text":""}]}],)j"
        R"j("systemInstruction":{"parts":[{"text":"Be brief."}]},)j"
        R"j("tools":[{"functionDeclarations":[{"name":"read","description":"Reads","parameters":)j"
        R"j({"type":"object","properties":{"opts":{"type":"object","properties":{"list":{"type":"array","items":[{"type":"object"}]}}}},"required":["opts"]}}]}],)j"
        R"j("generationConfig":{"maxOutputTokens":2000,"thinkingConfig":{"thinkingBudget":2048}}})j");

    struct Case {
        ThinkingLevel level;
        int budget;
    };
    const Case budgets[] = {{ThinkingLevel::Minimal, 2048},
                            {ThinkingLevel::Low, 2048},
                            {ThinkingLevel::Medium, 8192},
                            {ThinkingLevel::High, 16384},
                            {ThinkingLevel::XHigh, 16384}};
    StreamContext empty;
    empty.system_prompt = "";
    for (const auto& c : budgets) {
        options.reasoning = c.level;
        options.max_tokens = 0;
        EXPECT_EQ(
            to_json_text(build_google_body(model, empty, options)),
            R"j({"contents":[],"generationConfig":{"maxOutputTokens":0,"thinkingConfig":{"thinkingBudget":)j" +
                std::to_string(c.budget) + "}}}");
    }
}

}  // namespace
}  // namespace moxel
