/*
 * Checks how messages are read from JSON, both from text and from an already parsed Json value.
 * Accepted inputs are read and then written again with to_json_text(), so one string comparison
 * covers all the fields at once and shows which spellings collapse into one form. Rejected inputs
 * are compared by their complete error text, which makes the wording and the order of checks part
 * of the contract. assistant_with() builds a complete assistant message for both kinds of test, so
 * that a case needs to spell out just what it adds.
 */
#include "ai/src/message_read.h"

#include <gtest/gtest.h>

#include "ai/src/message_json.h"

namespace moxel {
namespace {

// Some costs are whole numbers without a fraction on purpose: "output":1 has to be read as a
// double and is written back as 1.0.
constexpr const char* kUsage =
    R"({"input":1,"output":2,"cacheRead":3,"cacheWrite":4,"totalTokens":10,"cost":{"input":0.5,"output":1,"cacheRead":0,"cacheWrite":0,"total":1.5}})";

// The extra text lands right after "timestamp":1 and before the closing brace, so it must be empty
// or start with a comma. It can also repeat a key that is already there, which is how the
// duplicate `stopReason` error is produced.
std::string assistant_with(std::string_view extra) {
    return std::string(
               R"({"role":"assistant","content":[],"api":"a","provider":"p","model":"m","usage":)") +
           kUsage + R"(,"stopReason":"stop","timestamp":1)" + std::string(extra) + "}";
}

// Reading and writing again: what the reader accepts, in its canonical written form.
TEST(MessageRead, AcceptedFormsAndTheirCanonicalText) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"role":"user","content":"hi","timestamp":1})",
         R"({"role":"user","content":[{"type":"text","text":"hi"}],"timestamp":1})"},
        {R"({"role":"user","content":"","timestamp":1})",
         R"({"role":"user","content":[{"type":"text","text":""}],"timestamp":1})"},
        {R"({"timestamp":1,"content":[],"role":"user"})",
         R"({"role":"user","content":[],"timestamp":1})"},
        {R"({"role":"user","extra":true,"content":[{"x":{"y":[1]},"text":"a","type":"text","textSignature":null}],"timestamp":-3,"extra":1})",
         R"({"role":"user","content":[{"type":"text","text":"a"}],"timestamp":-3})"},
        {assistant_with(
             R"(,"responseModel":null,"errorMessage":"e","diagnostics":[{"severity":null,"message":"d"}])"),
         R"({"role":"assistant","content":[],"api":"a","provider":"p","model":"m","diagnostics":[{"message":"d"}],"usage":)"
         R"({"input":1,"output":2,"cacheRead":3,"cacheWrite":4,"totalTokens":10,"cost":{"input":0.5,"output":1.0,"cacheRead":0.0,"cacheWrite":0.0,"total":1.5}},)"
         R"("stopReason":"stop","errorMessage":"e","timestamp":1})"},
        {R"({"role":"toolResult","toolCallId":"c","toolName":"t","content":[{"type":"image","data":"QQ==","mimeType":"image/png"}],"details":null,"isError":false,"timestamp":2})",
         R"({"role":"toolResult","toolCallId":"c","toolName":"t","content":[{"type":"image","data":"QQ==","mimeType":"image/png"}],"isError":false,"timestamp":2})"},
        {R"({"role":"toolResult","toolCallId":"c","toolName":"t","content":[],"details":{"b":1,"a":[2.5]},"isError":true,"timestamp":2})",
         R"({"role":"toolResult","toolCallId":"c","toolName":"t","content":[],"details":{"b":1,"a":[2.5]},"isError":true,"timestamp":2})"},
        {R"({"role":"user","content":[{"type":"toolCall","id":"i","name":"n","arguments":null},{"type":"thinking","thinking":"t","redacted":false}],"timestamp":9223372036854775807})",
         R"({"role":"user","content":[{"type":"toolCall","id":"i","name":"n","arguments":null},{"type":"thinking","thinking":"t","redacted":false}],"timestamp":9223372036854775807})"},
        {R"({"role":"user","content":[{"type":"text","text":"\u00e9\ud83d\ude00\n"}],"timestamp":-9223372036854775808})",
         "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"é😀\\n\"}],\"timestamp\":-"
         "9223372036854775808}"},
    };
    for (const auto& [input, expected] : cases) {
        auto message = read_message_json(input);
        // The streamed error() is evaluated on failure alone, so it is not called on a message
        // that was read. A failure here also ends the test, since the next line dereferences the
        // result.
        ASSERT_TRUE(message) << input << "\n" << message.error();
        EXPECT_EQ(to_json_text(*message), expected) << input;
    }
}

// Values are checked in the order of the text and the first bad one ends the reading: with a bad
// timestamp ahead of a repeated `content`, the timestamp is reported. Missing fields are looked
// for after that, which is why {"role":"assistant","usage":5} complains about usage and not about
// the absent content.
TEST(MessageRead, ErrorTexts) {
    // An integer outside the range is an "invalid value": 9223372036854775808 is one above the
    // largest i64, and -1 does not fit u64. A number with a fraction is an "invalid type", even
    // 5.0. Bad content in a user message gives one general StringOrBlocks error, because it may be
    // a string or a list and neither form matched; the same "video" block in an assistant message
    // is named exactly. In the last case the object takes up 96 characters, so the stray x is at
    // column 97, counted from 1.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "invalid type: sequence, expected internally tagged enum Message"},
        {"null", "invalid type: null, expected internally tagged enum Message"},
        {R"({"content":[]})", "missing field `role`"},
        {R"({"role":"system"})",
         "unknown variant `system`, expected one of `user`, `assistant`, `toolResult`"},
        {R"({"role":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"role":"user","role":"user"})", "duplicate field `role`"},
        {R"({"role":"user","content":[],"content":[],"timestamp":1})", "duplicate field `content`"},
        {R"({"role":"user","timestamp":"x","content":[],"content":[]})",
         "invalid type: string \"x\", expected i64"},
        {R"({"role":"user","content":[]})", "missing field `timestamp`"},
        {R"({"role":"user","content":[],"timestamp":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"role":"user","content":[],"timestamp":5.0})",
         "invalid type: floating point `5.0`, expected i64"},
        {R"({"role":"user","content":[],"timestamp":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"role":"user","content":[{"type":"video"}],"timestamp":1})",
         "data did not match any variant of untagged enum StringOrBlocks"},
        {R"({"role":"user","content":null,"timestamp":1})",
         "data did not match any variant of untagged enum StringOrBlocks"},
        {R"({"role":"user","content":5,"timestamp":1})",
         "data did not match any variant of untagged enum StringOrBlocks"},
        {R"({"role":"assistant","content":[{"type":"video"}]})",
         "unknown variant `video`, expected one of `text`, `thinking`, `image`, `toolCall`"},
        {R"({"role":"assistant","content":[{"text":"a"}]})", "missing field `type`"},
        {R"({"role":"assistant","content":[{"type":"text","type":"text","text":"a"}]})",
         "duplicate field `type`"},
        {R"({"role":"assistant","content":[{"type":true}]})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"role":"assistant","content":["a"]})",
         "invalid type: string \"a\", expected internally tagged enum ContentBlock"},
        {R"({"role":"assistant","content":[{"type":"text"}]})", "missing field `text`"},
        {R"({"role":"assistant","content":[{"type":"text","text":null}]})",
         "invalid type: null, expected a string"},
        {R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","redacted":1}]})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"role":"assistant","content":[{"type":"toolCall","id":"i","name":"n"}]})",
         "missing field `arguments`"},
        {R"({"role":"assistant","content":"hi"})",
         "invalid type: string \"hi\", expected a sequence"},
        {R"({"role":"assistant"})", "missing field `content`"},
        {R"({"role":"assistant","usage":5})", "invalid type: integer `5`, expected struct Usage"},
        {assistant_with(R"(,"stopReason":"stop")"), "duplicate field `stopReason`"},
        {R"({"role":"assistant","stopReason":"tool_use"})",
         "unknown variant `tool_use`, expected one of `stop`, `length`, `toolUse`, `error`, "
         "`aborted`"},
        {R"({"role":"assistant","stopReason":null})", "invalid type: null, expected string or map"},
        {R"({"role":"assistant","usage":{"input":1}})", "missing field `output`"},
        {R"({"role":"assistant","usage":{"input":1,"output":2,"cacheRead":3,"cacheWrite":4,"cost":{"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"total":0}}})",
         "missing field `totalTokens`"},
        {R"({"role":"assistant","usage":{"input":-1}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"role":"assistant","usage":{"input":1.5}})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"role":"assistant","usage":{"cost":{"total":"1"}}})",
         "invalid type: string \"1\", expected f64"},
        {R"({"role":"assistant","usage":{"cost":[]}})",
         "invalid type: sequence, expected struct Cost"},
        {R"({"role":"assistant","diagnostics":{}})", "invalid type: map, expected a sequence"},
        {R"({"role":"assistant","diagnostics":[1]})",
         "invalid type: integer `1`, expected struct AssistantMessageDiagnostic"},
        {R"({"role":"assistant","diagnostics":[{}]})", "missing field `message`"},
        {R"({"role":"toolResult","toolCallId":"c","toolName":"t","content":[],"timestamp":1})",
         "missing field `isError`"},
        {R"({"role":"toolResult","isError":null})", "invalid type: null, expected a boolean"},
        {R"({"role":"toolResult","toolCallId":"c","toolName":"t","content":[],"isError":false,"timestamp":1}x)",
         "trailing characters at line 1 column 97"},
    };
    for (const auto& [input, expected] : cases) {
        auto message = read_message_json(input);
        // Must stop on an input that was accepted, as there would be no error() to compare.
        ASSERT_FALSE(message) << input;
        EXPECT_EQ(message.error(), expected) << input;
    }
}

TEST(MessageRead, CostIntegersBecomeFloatsAndTheJsonValueFormReadsAlike) {
    // Takes the path through a parsed Json value instead of text; the assistant message it yields
    // then goes through the text reader below.
    auto message = deserialize_tagged(Json::parse(assistant_with("")));
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->as_assistant()->usage.cost.output, 1.0);
    EXPECT_EQ(message->as_assistant()->usage.total_tokens, 10u);
    // Every message written reads back equal.
    const Message written = *message;
    // Equality works here because the costs are finite. A NaN cost would be written as null, and
    // NaN does not equal even itself.
    EXPECT_EQ(read_message_json(to_json_text(written)).value(), written);
}

}  // namespace
}  // namespace moxel
