/*
 * Pins the exact JSON text of agent events, key order included. The first two tests compare
 * serialize_agent_event with hand-written lines, one table for agent events and one for the stream
 * events nested in message_update. The third feeds one AgentEventJsonWriter a whole run and
 * compares each line with what serialize_agent_event gives for the same event. small_assistant and
 * kBare belong together: one builds a message, the other is its JSON, and with_bare puts that JSON
 * into the expected lines.
 */
#include "agent/src/agent_event.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

// Sets only the fields that kBare shows with a value of its own; the rest keep their defaults. A
// change here needs the same change in kBare.
AssistantMessage small_assistant() {
    AssistantMessage m;
    m.api = "a";
    m.provider = "p";
    m.model = "m";
    m.timestamp = 5;
    return m;
}

// The JSON of small_assistant() without a "role". Token counts are written as integers and costs
// as doubles, hence 0 beside 0.0.
constexpr const char* kBare =
    R"({"content":[],"api":"a","provider":"p","model":"m","usage":{"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"totalTokens":0,"cost":{"input":0.0,"output":0.0,"cacheRead":0.0,"cacheWrite":0.0,"total":0.0}},"stopReason":"stop","timestamp":5})";

// Replaces every BARE in the text. The loop ends because kBare does not itself contain that word.
std::string with_bare(std::string text) {
    for (std::size_t at; (at = text.find("BARE")) != std::string::npos;) text.replace(at, 4, kBare);
    return text;
}

TEST(AgentEventJson, OneRowPerKind) {
    ToolResultMessage result{"c", "t", {ContentBlock::text("x")}, std::nullopt, false, 9};
    // An assistant message has a "role" inside message_end but not inside turn_end. The
    // message_end row writes the role itself and appends kBare + 1, which skips the opening brace.
    const std::pair<AgentEvent, std::string> cases[] = {
        {AgentEvent::agent_start(), R"({"type":"agent_start"})"},
        {AgentEvent::turn_start(), R"({"type":"turn_start"})"},
        {AgentEvent::agent_end({UserMessage{{}, 1}}),
         R"({"type":"agent_end","messages":[{"role":"user","content":[],"timestamp":1}]})"},
        {AgentEvent::turn_end(small_assistant(), {}),
         with_bare(R"({"type":"turn_end","message":BARE,"toolResults":[]})")},
        {AgentEvent::turn_end(small_assistant(), {result}),
         with_bare(
             R"({"type":"turn_end","message":BARE,"toolResults":[{"toolCallId":"c","toolName":"t","content":[{"type":"text","text":"x"}],"isError":false,"timestamp":9}]})")},
        {AgentEvent::message_start(UserMessage{{}, 1}),
         R"({"type":"message_start","message":{"role":"user","content":[],"timestamp":1}})"},
        {AgentEvent::message_end(small_assistant()),
         R"({"type":"message_end","message":{"role":"assistant",)" + std::string(kBare + 1) + "}"},
        {AgentEvent::tool_execution_start("c", "bash", Json::parse(R"({"command":"ls"})")),
         R"({"type":"tool_execution_start","toolCallId":"c","toolName":"bash","args":{"command":"ls"}})"},
        {AgentEvent::tool_execution_update("c", "bash", Json::object(), Json("part")),
         R"({"type":"tool_execution_update","toolCallId":"c","toolName":"bash","args":{},"partialResult":"part"})"},
        {AgentEvent::tool_execution_end("c", "read", Json("txt"), "txt", true, {}),
         R"({"type":"tool_execution_end","toolCallId":"c","toolName":"read","result":"txt","text":"txt","isError":true,"images":[]})"},
        {AgentEvent::tool_execution_end("c", "read", Json(nullptr), "", false,
                                        {{"QQ==", "image/png"}}),
         R"({"type":"tool_execution_end","toolCallId":"c","toolName":"read","result":null,"text":"","isError":false,"images":[{"data":"QQ==","mimeType":"image/png"}]})"},
        {AgentEvent::compaction_start("threshold"),
         R"({"type":"compaction_start","reason":"threshold"})"},
        {AgentEvent::compaction_end("sum", 1234),
         R"({"type":"compaction_end","summary":"sum","tokensBefore":1234})"},
    };
    for (const auto& [event, expected] : cases) {
        auto text = serialize_agent_event(event);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, expected);
    }
}

TEST(AgentEventJson, OneRowPerStreamEventKind) {
    auto m = small_assistant();
    using K = AssistantEventKind;
    // The message sits under "partial" while the answer streams, under "message" in done and under
    // "error" in error.
    const std::pair<AssistantMessageEvent, std::string> cases[] = {
        {AssistantMessageEvent::start(m), R"({"type":"start","partial":BARE})"},
        {AssistantMessageEvent::block_start(K::TextStart, 0, m),
         R"({"type":"text_start","contentIndex":0,"partial":BARE})"},
        {AssistantMessageEvent::block_start(K::ThinkingStart, 1, m),
         R"({"type":"thinking_start","contentIndex":1,"partial":BARE})"},
        {AssistantMessageEvent::block_start(K::ToolCallStart, 2, m),
         R"({"type":"toolcall_start","contentIndex":2,"partial":BARE})"},
        {AssistantMessageEvent::block_delta(K::TextDelta, 0, "d", m),
         R"({"type":"text_delta","contentIndex":0,"delta":"d","partial":BARE})"},
        {AssistantMessageEvent::block_delta(K::ThinkingDelta, 0, "d", m),
         R"({"type":"thinking_delta","contentIndex":0,"delta":"d","partial":BARE})"},
        {AssistantMessageEvent::block_delta(K::ToolCallDelta, 0, "{\"", m),
         R"({"type":"toolcall_delta","contentIndex":0,"delta":"{\"","partial":BARE})"},
        {AssistantMessageEvent::block_end(K::TextEnd, 0, SharedText("all"), m),
         R"({"type":"text_end","contentIndex":0,"content":"all","partial":BARE})"},
        {AssistantMessageEvent::block_end(K::ThinkingEnd, 0, SharedText("all"), m),
         R"({"type":"thinking_end","contentIndex":0,"content":"all","partial":BARE})"},
        {AssistantMessageEvent::toolcall_end(3, ToolCall{"i", "n", Json::object(), std::nullopt},
                                             m),
         R"({"type":"toolcall_end","contentIndex":3,"toolCall":{"type":"toolCall","id":"i","name":"n","arguments":{}},"partial":BARE})"},
        {AssistantMessageEvent::done("stop", m),
         R"({"type":"done","reason":"stop","message":BARE})"},
        {AssistantMessageEvent::error("aborted", m),
         R"({"type":"error","reason":"aborted","error":BARE})"},
    };
    for (const auto& [event, expected] : cases) {
        // The partial message is taken out of the event it came with.
        AssistantMessageEvent carried = event;
        // message_update needs the message on the event it is given, so it is set for every row.
        carried.message = m;
        auto text = serialize_agent_event(AgentEvent::message_update(std::move(carried)));
        ASSERT_TRUE(text);
        // with_bare runs over the joined line and so fills both places: the update's own message
        // and the one within the nested event.
        EXPECT_EQ(*text,
                  with_bare(R"({"type":"message_update","message":BARE,"assistantMessageEvent":)" +
                            expected + "}"));
    }
}

// The writer of JSON and RPC mode keeps the streaming message's JSON between events: over a run of
// every kind of event, its lines are those of serialize_agent_event, also when a delta is
// followed by events that end the message or start the next one.
TEST(AgentEventJson, TheWriterOfOneAgentWritesWhatEachEventWrites) {
    using K = AssistantEventKind;
    // Grows step by step like a streamed answer. Each event gets a copy of its state at that
    // moment, so later changes do not alter events already in the list.
    AssistantMessage partial = small_assistant();
    std::vector<AgentEvent> events;
    auto update = [&](AssistantMessageEvent event) {
        event.message = partial;
        events.push_back(AgentEvent::message_update(std::move(event)));
    };
    events.push_back(AgentEvent::agent_start());
    events.push_back(AgentEvent::message_start(partial));
    partial.content.push_back(ThinkingContent{});
    update(AssistantMessageEvent::block_start(K::ThinkingStart, 0));
    // The pieces hold a newline, quotes, a control byte and a two-byte character, so text appended
    // to kept JSON has to be escaped just as in a full serialization.
    for (const char* piece : {"hm\n", "\"m\"", "\x01\xc2\x85"}) {
        partial.content[0].as_thinking()->thinking.append(piece);
        update(AssistantMessageEvent::block_delta(K::ThinkingDelta, 0, piece));
    }
    // Changes the message without a delta for it, so text kept from the last delta is no longer
    // the whole story.
    partial.content[0].as_thinking()->thinking_signature = "sig";
    update(AssistantMessageEvent::block_end(K::ThinkingEnd, 0,
                                            partial.content[0].as_thinking()->thinking));
    // A second block opens after a finished one; from here the deltas grow index 1 while index 0
    // stays.
    partial.content.push_back(ContentBlock::text(""));
    update(AssistantMessageEvent::block_start(K::TextStart, 1));
    for (const char* piece : {"é", "\t tab", " 😀"}) {
        partial.content[1].as_text()->text.append(piece);
        update(AssistantMessageEvent::block_delta(K::TextDelta, 1, piece));
    }
    ToolCall call{"c1", "read", Json::parse(R"({"path":"a"})"), std::nullopt};
    partial.content.push_back(call);
    // The arguments arrive without a toolcall_start before them, so the call's block first appears
    // together with a delta.
    update(AssistantMessageEvent::block_delta(K::ToolCallDelta, 2, R"({"path":"a"})"));
    update(AssistantMessageEvent::toolcall_end(2, call));
    // Usage and stop reason change along with the done event, outside the content list.
    partial.usage.output = 12;
    partial.stop_reason = StopReason::ToolUse;
    events.push_back(AgentEvent::message_update(AssistantMessageEvent::done("toolUse", partial)));
    events.push_back(AgentEvent::message_end(partial));
    // An event without an assistant message comes between two answers.
    events.push_back(AgentEvent::tool_execution_start("c1", "read", Json::object()));
    // The new message has the same api, provider, model and timestamp as the last one, and its
    // first block is text where the last had thinking. A writer that went on from the old message
    // would give a wrong line here.
    partial = small_assistant();
    partial.content.push_back(ContentBlock::text("hm"));  // the next answer, unlike the last
    update(AssistantMessageEvent::block_delta(K::TextDelta, 0, "hm"));
    events.push_back(AgentEvent::turn_end(partial, {}));

    // One writer serves the whole list, in order, because what it keeps from one event is what the
    // test is about.
    AgentEventJsonWriter writer;
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto expected = serialize_agent_event(events[i]);
        auto written = writer.write(events[i]);
        // Both results must exist before they are compared; the index tells which event failed.
        ASSERT_TRUE(expected && written) << i;
        EXPECT_EQ(*written, *expected) << "event " << i;
    }
}

}  // namespace
}  // namespace moxel
