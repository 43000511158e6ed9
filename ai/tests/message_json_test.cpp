/*
 * Pins the exact JSON text in which messages are written: key order, left-out keys, escapes and
 * number forms. The table test sends each message down two paths, straight to text and through an
 * in-memory Json value, and expects the same text from both. Further tests call the writers for
 * single content blocks and single fields, which put their output into a string the caller owns.
 * full_assistant() supplies the richest message to both the table and the field test.
 */
#include "ai/src/message_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace moxel {
namespace {

AssistantMessage full_assistant() {
    AssistantMessage m;
    m.content = {ContentBlock::text("hi"),
                 ThinkingContent{SharedText("hmm"), std::string("sig"), false},
                 ToolCall{"c1", "read", Json::parse(R"({"b":1,"a":2})"), std::nullopt}};
    m.api = "anthropic-messages";
    m.provider = "anthropic";
    m.model = "m1";
    m.response_model = "m1-2025";
    // Set but empty, which is not the same as unset: the key is written as "responseId":"".
    m.response_id = "";
    m.diagnostics = std::vector<AssistantMessageDiagnostic>{{"note", std::nullopt},
                                                            {"warn", std::string("low")}};
    // The costs probe how doubles are written: 3.0 keeps its fraction, 9e-7 stays in exponent
    // form, and 0.1 + 0.2 comes out as 0.30000000000000004 because the sum is not exactly 0.3.
    // JSON has no NaN, so that one becomes null.
    m.usage = {1, 2,  3,
               4, 10, {3.0, 9e-7, 0.1 + 0.2, std::numeric_limits<double>::quiet_NaN(), 0.1}};
    m.stop_reason = StopReason::ToolUse;
    m.error_message = "boom";
    m.timestamp = 1700000000000;
    return m;
}

TEST(MessageJson, ExactTextForEveryVariant) {
    // A Json null in details is a value and is written as "details":null; the unset optional in
    // the next message drops the key.
    ToolResultMessage with_null_details{"c1",          "read", {ContentBlock::text("a\n\x01\"")},
                                        Json(nullptr), true,   -5};
    ToolResultMessage without_details{"c1", "bash", {}, std::nullopt, false, 7};
    // With just three names set, the expected text shows the defaults: stop reason "stop",
    // timestamp 0, costs of 0.0, and no keys for unset optional fields.
    AssistantMessage empty;
    empty.api = "a";
    empty.provider = "p";
    empty.model = "m";
    const std::pair<Message, std::string> cases[] = {
        {UserMessage{{ContentBlock::text("hi")}, 1},
         R"({"role":"user","content":[{"type":"text","text":"hi"}],"timestamp":1})"},
        {UserMessage{{ImageContent{"QUJD", "image/png"},
                      TextContent{SharedText("é\x7f"), std::string("s")}},
                     2},
         "{\"role\":\"user\",\"content\":[{\"type\":\"image\",\"data\":\"QUJD\",\"mimeType\":"
         "\"image/png\"},"
         "{\"type\":\"text\",\"text\":\"é\x7f\",\"textSignature\":\"s\"}],\"timestamp\":2}"},
        {full_assistant(),
         R"({"role":"assistant","content":[{"type":"text","text":"hi"},{"type":"thinking","thinking":"hmm","thinkingSignature":"sig","redacted":false},)"
         R"({"type":"toolCall","id":"c1","name":"read","arguments":{"b":1,"a":2}}],"api":"anthropic-messages","provider":"anthropic","model":"m1",)"
         R"("responseModel":"m1-2025","responseId":"","diagnostics":[{"message":"note"},{"message":"warn","severity":"low"}],)"
         R"("usage":{"input":1,"output":2,"cacheRead":3,"cacheWrite":4,"totalTokens":10,"cost":{"input":3.0,"output":9e-7,"cacheRead":0.30000000000000004,"cacheWrite":null,"total":0.1}},)"
         R"("stopReason":"toolUse","errorMessage":"boom","timestamp":1700000000000})"},
        {empty,
         R"({"role":"assistant","content":[],"api":"a","provider":"p","model":"m","usage":{"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"totalTokens":0,"cost":{"input":0.0,"output":0.0,"cacheRead":0.0,"cacheWrite":0.0,"total":0.0}},"stopReason":"stop","timestamp":0})"},
        {with_null_details,
         R"({"role":"toolResult","toolCallId":"c1","toolName":"read","content":[{"type":"text","text":"a\n\u0001\""}],"details":null,"isError":true,"timestamp":-5})"},
        {without_details,
         R"({"role":"toolResult","toolCallId":"c1","toolName":"bash","content":[],"isError":false,"timestamp":7})"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(to_json_text(message), expected);
        // The in-memory value has the same keys, order and omissions (NaN becomes null).
        EXPECT_EQ(to_json_text(to_json_value(message)), expected);
    }
}

// An unset redacted flag drops its key, while the false in full_assistant() is written out, so
// "not given" stays distinct from "false".
TEST(MessageJson, ThinkingWithoutRedactedFlagHasNoKeyAndToolCallKeepsSignature) {
    std::string out;
    serialize_json(ContentBlock(ThinkingContent{SharedText("t"), std::nullopt, std::nullopt}), out);
    EXPECT_EQ(out, R"({"type":"thinking","thinking":"t"})");
    // Emptied so that the next comparison sees the tool call's text alone.
    out.clear();
    serialize_json(ContentBlock(ToolCall{"i", "n", Json(nullptr), std::string("ts")}), out);
    EXPECT_EQ(
        out, R"({"type":"toolCall","id":"i","name":"n","arguments":null,"thoughtSignature":"ts"})");
}

TEST(MessageJson, FieldWritersAndBareForm) {
    std::string out;
    JsonObjectWriter w(out);
    json_write_str_field(w, "type", "x");
    json_write_content_index(w, 3);
    json_write_assistant_message_field(w, "partial", full_assistant());
    w.close();
    // The embedded message opens directly with "content" and has no "role" key, unlike the same
    // message written by to_json_text().
    EXPECT_TRUE(out.starts_with(R"({"type":"x","contentIndex":3,"partial":{"content":[)")) << out;
    EXPECT_EQ(out.find("\"role\""), std::string::npos);
}

TEST(Message, NowMillisIsPositiveAndUserMessageHasOneTextBlock) {
    EXPECT_GT(now_millis(), 1'600'000'000'000);
    Message m = user_message_from_text("hello");
    // ASSERT rather than EXPECT: the lines below dereference the user message and index its first
    // block.
    ASSERT_TRUE(m.as_user());
    ASSERT_EQ(m.as_user()->content.size(), 1u);
    EXPECT_EQ(m.as_user()->content[0].as_text()->text, "hello");
}

}  // namespace
}  // namespace moxel
