/*
 * Checks the Responses provider at two levels: the JSON that build_responses_body produces, and
 * whole requests that stream_response sends to a fake local server. In the request tests the reply
 * is queued first, collect drains the stream, and only then are the recorded headers, target or
 * body read. The replies are single response.completed events, enough to end a stream and to carry
 * usage for the cost checks.
 */
#include "ai/src/providers/openai_responses.h"

#include <gtest/gtest.h>

#include "ai/src/providers/openai_responses_stream.h"
#include "ai/src/stream.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::assistant_of;
using testing::collect;
using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::responses_model;
using testing::sse_response;

StreamOptions keyed() { return testing::keyed_options("sk-r"); }

// The "name: value" lines of the request, without the connection's own headers.
std::string header_lines(const RecordedRequest& request) {
    // The first line of the recorded text is skipped and the blank line ends the headers, so the
    // result has no line break at its end, and the expected strings have none either.
    std::string text = request.golden_text();
    std::size_t first = text.find('\n') + 1;
    return text.substr(first, text.find("\n\n") - first);
}

// The model's and the options' own headers follow the API's, the options' first.
TEST(OpenAIResponses, ExtraHeadersFollowTheApisOwn) {
    FakeHttpServer server;
    server.respond(
        sse_response(R"(data: {"type":"response.completed","response":{"status":"completed"}})"
                     "\n"));
    Model model = responses_model(server.url());
    model.headers = std::map<std::string, std::string>{{"x-model", "m"}};
    StreamOptions options = keyed();
    options.headers = {{"x-option", "o"}};
    EXPECT_EQ(collect(stream_response(model, StreamContext{}, options)).back().reason, "stop");
    // The whole block is compared, so a header added, lost or moved makes the test fail, not just
    // a wrong value.
    EXPECT_EQ(
        header_lines(server.requests().at(0)),
        "content-type: application/json\nauthorization: Bearer sk-r\nopenai-beta: responses=v1\n"
        "x-option: o\nx-model: m");
}

// A reasoning item that came without a summary is sent back by its id with an empty summary; the
// encrypted content is not kept.
TEST(OpenAIResponsesBody, ReasoningWithoutSummaryIsSentBackByItsId) {
    Model model = responses_model("http://x");
    StreamContext next;
    // The assistant message becomes two input items, the reasoning before the text, in the order
    // of its blocks.
    next.messages = {
        UserMessage{{ContentBlock::text("go")}, 1},
        assistant_of(model, {ThinkingContent{SharedText(""), std::string("rs_9"), std::nullopt},
                             ContentBlock::text("Done.")}),
        UserMessage{{ContentBlock::text("on")}, 2}};
    EXPECT_EQ(to_json_text(build_responses_body(model, next, keyed())["input"]),
              R"j([{"role":"user","content":[{"type":"input_text","text":"go"}]},)j"
              R"j({"type":"reasoning","id":"rs_9","summary":[]},)j"
              R"j({"role":"assistant","content":[{"type":"output_text","text":"Done."}]},)j"
              R"j({"role":"user","content":[{"type":"input_text","text":"on"}]}])j");
}

// Covers the scaling of a cost by itself and then the choice of tier in a full request. The
// numbers are sums of powers of two, so doubles hold them exactly and plain equality is enough.
TEST(OpenAIResponses, ServiceTierScalesTheCost) {
    struct Case {
        const char* tier;
        Cost expected;
    };
    // The last number is the total of the four before it. With flex all parts are halved, 0.5 +
    // 0.5 + 0.25 + 0.5 = 1.75. With priority the second part grows by 2.5 and the others by 2, so
    // the total must be summed again: 2 + 2.5 + 1 + 2 = 7.5, where doubling the old total would
    // give 7.
    const Case cases[] = {
        {"flex", {0.5, 0.5, 0.25, 0.5, 1.75}},
        {"priority", {2.0, 2.5, 1.0, 2.0, 7.5}},
        {"default", {1, 1, 0.5, 1, 3.5}},
    };
    for (const auto& c : cases) {
        Cost cost{1, 1, 0.5, 1, 3.5};
        scale_cost_by_service_tier(cost, c.tier);
        EXPECT_EQ(cost, c.expected) << c.tier;
    }

    // Through a whole request: the compat tier applies when the options name none; the options'
    // tier wins over it.
    const std::string body =
        R"(data: {"type":"response.completed","response":{"usage":{"input_tokens":1000000,"output_tokens":1000000}}})"
        "\n";
    FakeHttpServer server;
    // One reply is queued for each of the two requests below.
    server.respond(sse_response(body));
    server.respond(sse_response(body));
    Model model = responses_model(server.url());
    // Rates are per million tokens, so a million in and a million out cost 1 + 1 before scaling.
    // Priority makes that 2 + 2.5 = 4.5, and flex makes it 0.5 + 0.5 = 1.
    model.cost = {1, 1, 0, 0};
    model.compat = Json{{"serviceTier", "priority"}};
    Cost priority =
        collect(stream_response(model, StreamContext{}, keyed())).back().message.usage.cost;
    EXPECT_EQ(priority, (Cost{2.0, 2.5, 0, 0, 4.5}));
    StreamOptions flex = keyed();
    flex.service_tier = "flex";
    Cost halved = collect(stream_response(model, StreamContext{}, flex)).back().message.usage.cost;
    EXPECT_EQ(halved, (Cost{0.5, 0.5, 0, 0, 1.0}));
    // The tier that won must also be the one sent, not just the one used for the price; index 1 is
    // the second request.
    EXPECT_EQ(parse_json(server.requests().at(1).body)->at("service_tier"), "flex");
}

// The extra headers are worked out from the messages. The conversation ends with a tool result,
// and the expected initiator is the agent; its image sits in the first message, not the last, and
// still has to bring the vision header.
TEST(OpenAIResponses, CopilotHeadersFollowTheConversation) {
    FakeHttpServer server;
    server.respond(
        sse_response(R"(data: {"type":"response.completed","response":{"status":"completed"}})"
                     "\n"));
    Model model = responses_model(server.url());
    model.provider = "github-copilot";
    StreamContext context;
    context.messages.push_back(UserMessage{{ImageContent{"AA==", "image/png"}}, 1});
    context.messages.push_back(assistant_of(
        model, {ToolCall{"c1", "ls", Json::object(), std::nullopt}}, StopReason::ToolUse));
    context.messages.push_back(
        ToolResultMessage{"c1", "ls", {ContentBlock::text("x")}, std::nullopt, false, 2});
    StreamOptions options =
        keyed();  // a token that names no Copilot host: the model's address stays
    EXPECT_EQ(collect(stream_response(model, context, options)).back().reason, "stop");
    auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/responses");
    EXPECT_EQ(
        header_lines(request),
        "content-type: application/json\nauthorization: Bearer sk-r\nopenai-beta: responses=v1\n"
        "x-initiator: agent\nopenai-intent: conversation-edits\ncopilot-vision-request: true");
}

// Builds one body with nearly every kind of input item, then varies the reasoning, compat and
// token limit settings on an otherwise empty conversation. The later parts reuse the same options
// object, so the order of the steps matters.
TEST(OpenAIResponsesBody, InputItemsAndSwitches) {
    Model model = responses_model("http://x");
    StreamContext context;
    // An empty system prompt is still a prompt that was set, so the body must carry "instructions"
    // with an empty string.
    context.system_prompt = "";
    context.tools = std::vector<ToolDefinition>{
        {"read", "Reads", Json{{"type", "object"}, {"additionalProperties", false}}}};
    // Thinking is sent back only where it has an id: rs_1 with its summary, rs_2 with an empty
    // one, and the unsigned block not at all. Thinking inside a user message is dropped as well.
    // The tool result keeps its two texts, joined to "onetwo", but not its image. The failed
    // answer disappears, while the user message without content stays as an empty list.
    context.messages = {
        UserMessage{{ContentBlock::text("one"), ImageContent{"AA==", "image/png"},
                     ThinkingContent{SharedText("t"), std::nullopt, std::nullopt}},
                    1},
        assistant_of(
            model,
            {ThinkingContent{SharedText("why"), std::string("rs_1"), std::nullopt},
             ThinkingContent{SharedText(""), std::string("rs_2"), std::nullopt},
             ThinkingContent{SharedText("unsigned"), std::nullopt, std::nullopt},
             ContentBlock::text("ok"), ToolCall{"c1", "read", Json{{"path", "a"}}, std::nullopt}},
            StopReason::ToolUse),
        ToolResultMessage{"c1",
                          "read",
                          {ContentBlock::text("one"), ImageContent{"AA==", "image/png"},
                           ContentBlock::text("two")},
                          std::nullopt,
                          true,
                          2},
        assistant_of(model, {ContentBlock::text("failed")}, StopReason::Error),
        UserMessage{{}, 3},
    };
    model.compat = Json{{"textVerbosity", "low"}, {"serviceTier", "flex"}};
    StreamOptions options = keyed();
    options.temperature = 0.25;
    // No reasoning level is set yet, so the body has the temperature and neither "include" nor
    // "store". The limit of 1000 comes from the model, as the options name none.
    EXPECT_EQ(
        to_json_text(build_responses_body(model, context, options)),
        R"j({"model":"gpt-x","input":[)j"
        R"j({"role":"user","content":[{"type":"input_text","text":"one"},{"type":"input_image","image_url":"data:image/png;base64,AA=="}]},)j"
        R"j({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"why"}]},)j"
        R"j({"type":"reasoning","id":"rs_2","summary":[]},)j"
        R"j({"role":"assistant","content":[{"type":"output_text","text":"ok"}]},)j"
        R"j({"type":"function_call","call_id":"c1","name":"read","arguments":"{\"path\":\"a\"}"},)j"
        R"j({"type":"function_call_output","call_id":"c1","output":"onetwo"},)j"
        R"j({"role":"user","content":[]}],)j"
        R"j("stream":true,"instructions":"",)j"
        R"j("tools":[{"type":"function","name":"read","description":"Reads","parameters":{"type":"object","additionalProperties":false},"strict":false}],)j"
        R"j("tool_choice":"auto","parallel_tool_calls":true,"max_output_tokens":1000,"text":{"verbosity":"low"},)j"
        R"j("temperature":0.25,"service_tier":"flex"})j");

    // Reasoning: the effort names, the compat summary, include and store; no temperature.
    struct Case {
        ThinkingLevel level;
        const char* effort;
    };
    // The two highest levels share the effort "high", so a body does not tell them apart.
    const Case levels[] = {{ThinkingLevel::Minimal, "minimal"},
                           {ThinkingLevel::Low, "low"},
                           {ThinkingLevel::Medium, "medium"},
                           {ThinkingLevel::High, "high"},
                           {ThinkingLevel::XHigh, "high"}};
    StreamContext empty;
    Model plain = responses_model("http://x");
    // The temperature of 0.25 is still in the options, and its absence from the expected text is
    // part of the check. After the loop the options keep the last level, XHigh, which the compat
    // checks below rely on for their "high" effort.
    for (const auto& c : levels) {
        options.reasoning = c.level;
        Json body = build_responses_body(plain, empty, options);
        EXPECT_EQ(
            to_json_text(body),
            std::string(R"j({"model":"gpt-x","input":[],"stream":true,"reasoning":{"effort":")j") +
                c.effort +
                R"j(","summary":"auto"},"include":["reasoning.encrypted_content"],"store":false,"max_output_tokens":1000})j");
    }
    // Each compat value takes the place of a default seen in the loop: "auto", the encrypted
    // content entry and false.
    plain.compat = Json{
        {"reasoningSummary", "detailed"}, {"include", Json::array({"a", "b"})}, {"store", true}};
    Json custom = build_responses_body(plain, empty, options);
    EXPECT_EQ(to_json_text(custom["reasoning"]), R"j({"effort":"high","summary":"detailed"})j");
    EXPECT_EQ(to_json_text(custom["include"]), R"j(["a","b"])j");
    EXPECT_EQ(custom["store"], true);
    plain.compat = Json{{"store", "yes"}, {"reasoningSummary", 1}};  // wrong types count as absent
    Json wrong = build_responses_body(plain, empty, options);
    EXPECT_EQ(wrong["store"], false);
    EXPECT_EQ(wrong["reasoning"]["summary"], "auto");

    // A zero token limit is left out; the options' limit wins over the model's.
    plain.max_tokens = 0;
    // Fresh options are needed here, because a limit of their own would hide the model's zero.
    EXPECT_FALSE(build_responses_body(plain, empty, StreamOptions{}).contains("max_output_tokens"));
    StreamOptions limited;
    limited.max_tokens = 5;
    EXPECT_EQ(build_responses_body(plain, empty, limited)["max_output_tokens"], 5);
}

}  // namespace
}  // namespace moxel
