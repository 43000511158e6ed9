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
using testing::kinds;
using testing::RecordedRequest;
using testing::responses_model;
using testing::sse_fixture_response;
using testing::sse_response;

const std::string kFixtures = MOXEL_TEST_DATA_DIR "/fixtures/openai_responses/";

StreamOptions keyed() { return testing::keyed_options("sk-r"); }

// The "name: value" lines of the request, without the connection's own headers.
std::string header_lines(const RecordedRequest& request) {
    std::string text = request.golden_text();
    std::size_t first = text.find('\n') + 1;
    return text.substr(first, text.find("\n\n") - first);
}

TEST(OpenAIResponses, StreamsReasoningTextAndAToolCall) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kFixtures + "stream.sse", {.chunk_size = 7}));
    Model model = responses_model(server.url() + "//");
    model.headers = std::map<std::string, std::string>{{"x-model", "m"}};
    StreamContext context;
    context.messages.push_back(UserMessage{{ContentBlock::text("hi")}, 1});
    StreamOptions options = keyed();
    options.headers = {{"x-option", "o"}};
    auto events = collect(stream_response(model, context, options));

    // The second reasoning item has no summary: the end of its item ends its block.
    EXPECT_EQ(kinds(events),
              (std::vector<std::string>{
                  "start", "thinking_start", "thinking_delta", "thinking_delta", "thinking_end",
                  "thinking_start", "thinking_end", "text_start", "text_delta", "text_delta",
                  "text_end", "toolcall_start", "toolcall_delta", "toolcall_delta",
                  "toolcall_delta", "toolcall_end", "done"}));
    EXPECT_EQ(events[4].content, "Planning.");
    EXPECT_EQ(events[6].content, "");
    EXPECT_EQ(events[6].content_index, 1u);
    EXPECT_EQ(events[10].content, "Héllo there.");
    EXPECT_EQ(events[10].content_index, 2u);
    EXPECT_EQ(events[13].delta, "");  // a delta event without "delta" still counts
    EXPECT_EQ(events[15].tool_call->arguments.get(), (Json{{"path", "a.txt"}}));
    EXPECT_EQ(events[15].content_index, 3u);
    EXPECT_EQ(events.back().reason, "toolUse");

    const AssistantMessage& done = events.back().message;
    EXPECT_EQ(done.response_id, "resp_1");
    EXPECT_EQ(done.stop_reason, StopReason::ToolUse);
    ASSERT_EQ(done.content.size(), 4u);
    // The id of a closed reasoning block is kept; an open one takes the id of its done item.
    EXPECT_EQ(done.content[0].as_thinking()->thinking, "Planning.");
    EXPECT_EQ(done.content[0].as_thinking()->thinking_signature, "rs_1");
    EXPECT_EQ(done.content[1].as_thinking()->thinking, "");
    EXPECT_EQ(done.content[1].as_thinking()->thinking_signature, "rs_2_final");
    EXPECT_EQ(done.content[2].as_text()->text, "Héllo there.");
    const ToolCall* call = done.content[3].as_tool_call();
    EXPECT_EQ(call->id, "call_r");
    EXPECT_EQ(call->name, "read");
    EXPECT_EQ(call->arguments.get(), (Json{{"path", "a.txt"}}));
    EXPECT_EQ(done.usage.input, 70u);
    EXPECT_EQ(done.usage.output, 20u);
    EXPECT_EQ(done.usage.cache_read, 30u);
    EXPECT_EQ(done.usage.total_tokens, 120u);
    EXPECT_DOUBLE_EQ(done.usage.cost.total, 70 * (1 / 1e6) + 20 * (2 / 1e6) + 30 * (0.5 / 1e6));

    auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/responses");
    EXPECT_EQ(
        header_lines(request),
        "content-type: application/json\nauthorization: Bearer sk-r\nopenai-beta: responses=v1\n"
        "x-option: o\nx-model: m");
    EXPECT_EQ(
        request.body,
        R"j({"model":"gpt-x","input":[{"role":"user","content":[{"type":"input_text","text":"hi"}]}],"stream":true,"max_output_tokens":1000})j");
}

TEST(OpenAIResponses, ReasoningWithoutSummaryIsEndedAndSentBack) {
    FakeHttpServer server;
    Model model = responses_model(server.url());
    for (const auto& events :
         testing::events_per_replay(server, kFixtures + "reasoning_without_summary.sse", model,
                                    StreamContext{}, keyed())) {
        EXPECT_EQ(kinds(events),
                  (std::vector<std::string>{"start", "thinking_start", "thinking_end", "text_start",
                                            "text_delta", "text_end", "done"}));
        const AssistantMessage& done = events.back().message;
        ASSERT_EQ(done.content.size(), 2u);
        EXPECT_EQ(done.content[0].as_thinking()->thinking_signature, "rs_9");

        // The next request replays the item by its id with an empty summary; the encrypted
        // content is not kept.
        StreamContext next;
        next.messages = {UserMessage{{ContentBlock::text("go")}, 1}, done,
                         UserMessage{{ContentBlock::text("on")}, 2}};
        EXPECT_EQ(to_json_text(build_responses_body(model, next, keyed())["input"]),
                  R"j([{"role":"user","content":[{"type":"input_text","text":"go"}]},)j"
                  R"j({"type":"reasoning","id":"rs_9","summary":[]},)j"
                  R"j({"role":"assistant","content":[{"type":"output_text","text":"Done."}]},)j"
                  R"j({"role":"user","content":[{"type":"input_text","text":"on"}]}])j");
    }
}

TEST(OpenAIResponses, ArgumentsSentOnlyInDoneEvents) {
    FakeHttpServer server;
    for (const auto& events :
         testing::events_per_replay(server, kFixtures + "arguments_only_when_done.sse",
                                    responses_model(server.url()), StreamContext{}, keyed())) {
        EXPECT_EQ(kinds(events),
                  (std::vector<std::string>{"start", "toolcall_start", "toolcall_end",
                                            "toolcall_start", "toolcall_end", "done"}));
        EXPECT_EQ(events[2].tool_call->arguments.get(), (Json{{"path", "a.txt"}}));
        EXPECT_EQ(events[4].tool_call->arguments.get(), (Json{{"path", "src"}}));
        const AssistantMessage& done = events.back().message;
        EXPECT_EQ(done.stop_reason, StopReason::ToolUse);
        EXPECT_EQ(done.content[0].as_tool_call()->arguments.get(), (Json{{"path", "a.txt"}}));
        EXPECT_EQ(done.content[1].as_tool_call()->arguments.get(), (Json{{"path", "src"}}));
    }
}

TEST(OpenAIResponses, BlocksLeftOpenAreEndedWhenTheBodyEnds) {
    FakeHttpServer server;
    for (const auto& events :
         testing::events_per_replay(server, kFixtures + "blocks_left_open.sse",
                                    responses_model(server.url()), StreamContext{}, keyed())) {
        EXPECT_EQ(kinds(events),
                  (std::vector<std::string>{"start", "text_start", "text_delta", "toolcall_start",
                                            "toolcall_delta", "text_end", "toolcall_end", "done"}));
        EXPECT_EQ(events[5].content, "Listing.");
        EXPECT_EQ(events[6].content_index, 1u);
        EXPECT_EQ(events[6].tool_call->arguments.get(), (Json{{"path", "d"}}));
        EXPECT_EQ(events.back().message.stop_reason, StopReason::ToolUse);
    }
}

TEST(OpenAIResponses, IncompleteResponseStopsForLength) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kFixtures + "incomplete.sse"));
    auto events = collect(stream_response(responses_model(server.url()), StreamContext{}, keyed()));
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"start", "toolcall_start", "toolcall_delta",
                                                       "toolcall_end", "done"}));
    const AssistantMessage& done = events.back().message;
    EXPECT_EQ(events.back().reason, "length");
    EXPECT_EQ(done.stop_reason, StopReason::Length);
    EXPECT_EQ(done.content[0].as_tool_call()->arguments.get(), Json::object());
    // More cached tokens than input tokens: nothing is counted twice.
    EXPECT_EQ(done.usage.input, 0u);
    EXPECT_EQ(done.usage.cache_read, 40u);
    EXPECT_EQ(done.usage.total_tokens, 1010u);
}

TEST(OpenAIResponses, Failures) {
    FakeHttpServer server;
    server.respond(sse_fixture_response(kFixtures + "error_event.sse"));
    server.respond(sse_fixture_response(kFixtures + "unknown_error.sse"));
    server.respond({.status = 429, .headers = {}, .body = "slow down"});
    Model model = responses_model(server.url());

    auto failed = collect(stream_response(model, StreamContext{}, keyed()));
    EXPECT_EQ(kinds(failed),
              (std::vector<std::string>{"start", "text_start", "text_delta", "error"}));
    EXPECT_EQ(failed.back().reason, "error");
    EXPECT_EQ(failed.back().message.error_message, "The server had an error");
    EXPECT_EQ(failed.back().message.content.at(0).as_text()->text, "partial");

    auto unknown = collect(stream_response(model, StreamContext{}, keyed()));
    EXPECT_EQ(unknown.back().message.error_message, "Unknown error");

    auto slow = collect(stream_response(model, StreamContext{}, keyed()));
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].message.error_message,
              "OpenAI Responses API error (429 Too Many Requests): slow down");

    auto no_key = collect(stream_response(model, StreamContext{}, StreamOptions::defaults()));
    ASSERT_EQ(no_key.size(), 1u);
    EXPECT_EQ(no_key[0].kind, AssistantEventKind::Error);
    EXPECT_EQ(no_key[0].message.error_message, "no API key for openai-test");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(OpenAIResponses, ServiceTierScalesTheCost) {
    struct Case {
        const char* tier;
        Cost expected;
    };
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
    server.respond(sse_response(body));
    server.respond(sse_response(body));
    Model model = responses_model(server.url());
    model.cost = {1, 1, 0, 0};
    model.compat = Json{{"serviceTier", "priority"}};
    Cost priority =
        collect(stream_response(model, StreamContext{}, keyed())).back().message.usage.cost;
    EXPECT_EQ(priority, (Cost{2.0, 2.5, 0, 0, 4.5}));
    StreamOptions flex = keyed();
    flex.service_tier = "flex";
    Cost halved = collect(stream_response(model, StreamContext{}, flex)).back().message.usage.cost;
    EXPECT_EQ(halved, (Cost{0.5, 0.5, 0, 0, 1.0}));
    EXPECT_EQ(parse_json(server.requests().at(1).body)->at("service_tier"), "flex");
}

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

TEST(OpenAIResponsesBody, InputItemsAndSwitches) {
    Model model = responses_model("http://x");
    StreamContext context;
    context.system_prompt = "";
    context.tools = std::vector<ToolDefinition>{
        {"read", "Reads", Json{{"type", "object"}, {"additionalProperties", false}}}};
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
    const Case levels[] = {{ThinkingLevel::Minimal, "minimal"},
                           {ThinkingLevel::Low, "low"},
                           {ThinkingLevel::Medium, "medium"},
                           {ThinkingLevel::High, "high"},
                           {ThinkingLevel::XHigh, "high"}};
    StreamContext empty;
    Model plain = responses_model("http://x");
    for (const auto& c : levels) {
        options.reasoning = c.level;
        Json body = build_responses_body(plain, empty, options);
        EXPECT_EQ(
            to_json_text(body),
            std::string(R"j({"model":"gpt-x","input":[],"stream":true,"reasoning":{"effort":")j") +
                c.effort +
                R"j(","summary":"auto"},"include":["reasoning.encrypted_content"],"store":false,"max_output_tokens":1000})j");
    }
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
    EXPECT_FALSE(build_responses_body(plain, empty, StreamOptions{}).contains("max_output_tokens"));
    StreamOptions limited;
    limited.max_tokens = 5;
    EXPECT_EQ(build_responses_body(plain, empty, limited)["max_output_tokens"], 5);
}

}  // namespace
}  // namespace moxel
