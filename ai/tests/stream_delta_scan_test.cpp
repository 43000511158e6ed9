// The Anthropic, Responses and Gemini readers take their most frequent events straight from the
// text. Whatever the payload, that must give the events and the message of the general way (the
// payload parsed whole): each case is read both ways between the same events before and after,
// and the table says which way the payload takes.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message_json.h"
#include "ai/src/providers/anthropic_stream.h"
#include "ai/src/providers/google_stream.h"
#include "ai/src/providers/openai_responses_stream.h"
#include "ai/tests/provider_test_support.h"

namespace moxel {
namespace {

using Way = testing::ReadWay;

// One payload and the way its scan must send it. No expected events are listed, because the
// general way supplies them.
struct Case {
    std::string payload;
    Way way;
};

// Turns the answer into a word so that a failure prints "fast" or "general". EXPECT_EQ compares
// these pointers by address, which works because both sides get them from the same two literals
// here.
const char* way_name(bool fast) { return fast ? "fast" : "general"; }

// Reader is deduced from the check, so one loop serves the three readers. Each read_events call
// builds a fresh reader and message and replays the check's before and after payloads, so no case
// can influence the next and the order of a table does not matter.
template <class Reader>
void expect_both_ways_alike(const testing::ReaderCheck<Reader>& check,
                            std::span<const Case> cases) {
    for (const Case& c : cases) {
        // Checks the scan's decision by itself. A scan that declined everything would still pass
        // the comparison below, since handle_payload then falls back on the whole parse and both
        // sides would run the same code.
        EXPECT_EQ(way_name(check.scans(c.payload)), way_name(c.way == Way::Fast)) << c.payload;
        // Compares the events as text, including the partial message each one carries, so a delta
        // that lands in the wrong block shows up even when its own event looks right. The payload
        // is printed on failure because the cases have no names.
        EXPECT_EQ(testing::read_events(check, c.payload, Way::Fast),
                  testing::read_events(check, c.payload, Way::General))
            << c.payload;
    }
}

TEST(StreamDeltaScan, AnthropicDeltasGiveTheEventsOfTheGeneralWay) {
    // Block 2 has already received {"a": as its partial arguments, so the case that adds 1}
    // completes the object {"a":1}.
    const auto check = testing::anthropic_reader_check();
    // Ends just before the index value, so each case supplies the index, the delta object and the
    // closing braces. This lets the table try a string, a negative number, a fraction or an
    // exponent as the index.
    const std::string delta = R"({"type":"content_block_delta","index":)";
    const Case cases[] = {
        {delta + R"(0,"delta":{"type":"text_delta","text":"Hello"}})", Way::Fast},
        {delta + R"(1,"delta":{"type":"thinking_delta","thinking":"Hmm"}})", Way::Fast},
        {delta + R"(1,"delta":{"type":"signature_delta","signature":"sig"}})", Way::Fast},
        {delta + R"(2,"delta":{"type":"input_json_delta","partial_json":"1}"}})", Way::Fast},
        {delta + R"(2,"delta":{"type":"input_json_delta","partial_json":""}})", Way::Fast},
        {delta + R"(0,"delta":{"type":"text_delta","text":""}})", Way::Fast},
        // Escapes, surrogate pairs, NUL and raw UTF-8 decode as the parser decodes them.
        {delta +
             R"(0,"delta":{"type":"text_delta","text":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000 é€😀"}})",
         Way::Fast},
        // A block never opened, the kind of another block, the largest index.
        {delta + R"(7,"delta":{"type":"text_delta","text":"lost"}})", Way::Fast},
        {delta + R"(1,"delta":{"type":"text_delta","text":"into thinking"}})", Way::Fast},
        {delta + R"(18446744073709551615,"delta":{"type":"text_delta","text":"x"}})", Way::Fast},
        // Members in any order, blanks anywhere JSON allows them.
        {R"({"delta":{"text":"late type","type":"text_delta"},"index":0,"type":"content_block_delta"})",
         Way::Fast},
        {" \r\n\t{ \"type\" :\"content_block_delta\" ,\n\"index\" : 0 ,\"delta\":{ \"type\":"
         "\"text_delta\" , \"text\" : \"spaced\" } } \n",
         Way::Fast},
        // Keys spelled with escapes are the same keys.
        {R"({"t\u0079pe":"content_block_delta","ind\u0065x":0,"delta":{"type":"text_delta","te\u0078t":"escaped keys"}})",
         Way::Fast},
        // Left to the general reader.
        {delta + R"(0,"delta":{"type":"text_delta","text":"x"},"extra":1})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"x"},"\u00e9":1})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"a","t\u0065xt":"b"}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"x","citations":[]}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"x","thinking":"y"}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta"}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":5}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":null}})", Way::General},
        {delta + R"(0,"delta":{"type":"thinking_delta","text":"wrong member"}})", Way::General},
        {delta + R"(0,"delta":{"type":"citations_delta","text":"x"}})", Way::General},
        {delta + R"(0,"delta":{"type":7,"text":"x"}})", Way::General},
        {delta + R"(0,"delta":null})", Way::General},
        {delta + R"("0","delta":{"type":"text_delta","text":"string index"}})", Way::General},
        {delta + R"(-1,"delta":{"type":"text_delta","text":"negative"}})", Way::General},
        {delta + R"(0.0,"delta":{"type":"text_delta","text":"float"}})", Way::General},
        {delta + R"(1e0,"delta":{"type":"text_delta","text":"exponent"}})", Way::General},
        {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"no index"}})",
         Way::General},
        {delta + R"(0,"index":1,"delta":{"type":"text_delta","text":"twice"}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"a","text":"b"}})", Way::General},
        {R"({"type":"content_block_delta","type":"content_block_stop","index":0,"delta":{"type":"text_delta","text":"x"}})",
         Way::General},
        {R"({"type":"content_block\u005fdelta","index":0,"delta":{"type":"text_delta","text":"x"}})",
         Way::General},
        {delta + R"(0,"delta":{"type":"text\u005fdelta","text":"escaped kind"}})", Way::General},
        {R"({"type":"content_block_stop","index":0})", Way::General},
        {R"({"type": "ping"})", Way::General},
        // Not JSON: skipped both ways.
        {delta + R"(0,"delta":{"type":"text_delta","text":"\ud800"}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"\udc00\u0041"}})", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"\x"}})", Way::General},
        {delta + "0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\xff\"}}", Way::General},
        {delta + "0,\"delta\":{\"type\":\"text_delta\",\"text\":\"raw\ttab\"}}", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"x"}} x)", Way::General},
        {delta + R"(0,"delta":{"type":"text_delta","text":"cut)", Way::General},
        {"[]", Way::General},
        {"", Way::General},
    };
    expect_both_ways_alike(check, cases);
}

TEST(StreamDeltaScan, ResponsesDeltasGiveTheEventsOfTheGeneralWay) {
    // Three outputs of different kinds are open at once when the payload arrives, and the later
    // payloads close the text, then the reasoning, then the call. A delta added to the wrong one
    // would therefore change the messages that follow.
    const auto check = testing::responses_reader_check();
    // This and the next two prefixes end after a comma, so a case continues with further members.
    // Cases that need the type last, repeated, escaped or of another kind spell out the whole
    // object instead.
    const std::string text = R"({"type":"response.output_text.delta",)";
    const std::string summary = R"({"type":"response.reasoning_summary_text.delta",)";
    const std::string arguments = R"({"type":"response.function_call_arguments.delta",)";
    // The scan needs a known type and one string delta; output_index may be absent, but if present
    // it must be a single plain non-negative integer. Members such as item_id and logprobs are
    // passed over whatever they hold, even null, yet they still have to be valid JSON: the list
    // [1,] makes the scan decline. An unknown member such as "extra" is declined too, so a new
    // field from the service costs a full parse until the scan learns it.
    const Case cases[] = {
        {text + R"("output_index":2,"delta":"Hello"})", Way::Fast},
        {text +
             R"("sequence_number":12,"item_id":"msg_1","output_index":2,"content_index":0,"delta":"all members","logprobs":[{"token":"a","logprob":-0.5,"top_logprobs":[]}],"obfuscation":"Xy3"})",
         Way::Fast},
        {text + R"("delta":""})", Way::Fast},
        {text + R"("delta":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000 é€"})", Way::Fast},
        {text + R"("delta":"index of another kind","output_index":1})", Way::Fast},
        {summary + R"("output_index":0,"summary_index":0,"delta":"Plan"})", Way::Fast},
        {summary + R"("delta":""})", Way::Fast},
        {arguments + R"("output_index":1,"delta":"{\"path\":\"a\"}"})", Way::Fast},
        {arguments + R"("output_index":1,"delta":""})", Way::Fast},
        {arguments + R"("output_index":5,"delta":"no such call"})", Way::Fast},
        {arguments + R"("delta":"no index: call 0"})", Way::Fast},
        {R"({"delta":"type last","item_id":null,"type":"response.output_text.delta"})", Way::Fast},
        {"\n{ \"type\" : \"response.output_text.delta\" ,\t\"delta\" : \"spaced\" }\r\n",
         Way::Fast},
        // Left to the general reader.
        {text + R"("delta":"x","extra":true})", Way::General},
        {text + R"("delta":5})", Way::General},
        {text + R"("delta":null})", Way::General},
        {text + R"("output_index":2})", Way::General},
        {text + R"("delta":"a","delta":"b"})", Way::General},
        {R"({"type":"response.output_text.delta","type":"response.output_text.done","delta":"x"})",
         Way::General},
        {arguments + R"("output_index":"1","delta":"string index"})", Way::General},
        {arguments + R"("output_index":-1,"delta":"negative"})", Way::General},
        {arguments + R"("output_index":1.0,"delta":"float"})", Way::General},
        {arguments + R"("output_index":1,"output_index":1,"delta":"twice"})", Way::General},
        {R"({"type":"response.output_text.done","output_index":2,"delta":"x"})", Way::General},
        {R"({"type":5,"delta":"x"})", Way::General},
        {R"({"type":"response.output_text\u002edelta","delta":"escaped type"})", Way::General},
        {R"({"type":"error","message":"boom"})", Way::General},
        {"[DONE]", Way::General},
        // Not JSON: skipped both ways.
        {text + R"("delta":"\ud83d"})", Way::General},
        {text + R"("delta":"x","logprobs":[1,]})", Way::General},
        {text + "\"delta\":\"\xc3\"}", Way::General},
        {text + R"("delta":"x"},)", Way::General},
    };
    expect_both_ways_alike(check, cases);
}

// Builds its own check instead of using responses_reader_check, because it tests another scan,
// scan_responses_text_end, and needs text already received when the end event arrives.
TEST(StreamDeltaScan, ResponsesTextEndsGiveTheEventsOfTheGeneralWay) {
    // A reasoning block (output 0) and a text (output 1) open, a call (output 2) after them.
    testing::ReaderCheck<ResponsesStreamReader> check;
    // Both blocks hold some text, "Plan" and "Hello", before the payload under test. On the Fast
    // way these deltas go through handle_payload as well, so the end event follows a state built
    // by the same route.
    check.before = {
        R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning","id":"rs_1"}})",
        R"({"type":"response.reasoning_summary_text.delta","output_index":0,"delta":"Plan"})",
        R"({"type":"response.output_item.added","output_index":1,"item":{"type":"message","id":"m1"}})",
        R"({"type":"response.content_part.added","output_index":1,"part":{"type":"output_text"}})",
        R"({"type":"response.output_text.delta","output_index":1,"delta":"Hello"})"};
    // Opening a call and completing the response after the payload makes any state that an end
    // event left behind visible in later events, even if the end event itself produced none.
    check.after = {
        R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","call_id":"c1","name":"read"}})",
        R"({"type":"response.completed","response":{"usage":{"input_tokens":5,"output_tokens":7}}})"};
    const std::string text_end = R"({"type":"response.output_text.done",)";
    // Here the decision rests on the type inside "item": a message is Fast, while a reasoning
    // item, a null item or one without a type is General. A repeated type or a second item is
    // declined as well, since the two could disagree.
    const std::string item_end = R"({"type":"response.output_item.done",)";
    // The 600 opening brackets are matched by 600 closing ones, so the text is well formed and its
    // depth alone is the reason to decline. It is placed in "logprobs", whose value the scan
    // otherwise passes over, to show that skipped values are checked for depth too.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const Case cases[] = {
        {text_end + R"("output_index":1,"content_index":0,"text":"Hello","logprobs":[]})",
         Way::Fast},
        {text_end + R"("output_index":7,"text":"another index\n\u00e9"})", Way::Fast},
        {R"({"text":"type last","type":"response.reasoning_summary_text.done"})", Way::Fast},
        {item_end +
             R"("output_index":1,"item":{"id":"m1","type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello"}]}})",
         Way::Fast},
        {R"({"item":{"type":"message"},"type":"response.output_item.done"})", Way::Fast},
        // Left to the general reader.
        {item_end + R"("output_index":0,"item":{"type":"reasoning","id":"rs_2"}})", Way::General},
        {item_end + R"("output_index":1,"item":{"type":"message","type":"reasoning"}})",
         Way::General},
        {item_end + R"("output_index":1,"item":{"role":"assistant"}})", Way::General},
        {item_end + R"("output_index":1,"item":null})", Way::General},
        {item_end + R"("item":{"type":"message"},"item":{"type":"reasoning"}})", Way::General},
        {text_end + R"("type":"response.output_text.done","text":"twice"})", Way::General},
        {R"({"type":"response.output_text\u002edone","text":"escaped"})", Way::General},
        {R"({"type":"response.content_part.done","text":"other end"})", Way::General},
        // Not JSON, or too deep: skipped both ways.
        {text_end + R"("text":"\ud800"})", Way::General},
        {text_end + R"("text":"x"} x)", Way::General},
        {text_end + R"("logprobs":)" + deep + "}", Way::General},
        {text_end + R"("text":"cut)", Way::General},
    };
    // Only affects the comparison with the table. The Fast way calls handle_payload, which does
    // not consult this function.
    check.scans = [](std::string_view payload) {
        return scan_responses_text_end(payload).has_value();
    };
    check.general = [](ResponsesStreamReader& reader, const Json& event) {
        (void)reader.handle_event(event);
    };
    // Runs after the last payload and before the sender is closed, so events sent while finishing
    // are compared too.
    check.finish = [](ResponsesStreamReader& reader) { reader.finish(Model{}, std::nullopt); };
    expect_both_ways_alike(check, cases);
}

TEST(StreamDeltaScan, GoogleTextChunksGiveTheEventsOfTheGeneralWay) {
    // The payload falls between the texts "Start. " and "End.", so both joining an open text and
    // continuing after the payload are covered.
    const auto check = testing::google_reader_check();
    // Stops where the value of "parts" begins. A case supplies that value and then closes the
    // content, the candidate, the list and the outer object with }}]}, unless it adds members
    // between them.
    const std::string parts = R"({"candidates":[{"content":{"parts":)";
    // Unlike the delta scans, this one also takes chunks without any text, down to {}. Its
    // strictness covers the first candidate: a function call there is General, but a second
    // candidate with a call and an unknown member is passed over and stays Fast. Token counts must
    // be plain non-negative integers, so 1.5, -1 and "7" are declined, as is a null finishReason.
    const Case cases[] = {
        {parts + R"([{"text":"Hello"}],"role":"model"}}]})", Way::Fast},
        {R"({"candidates":[{"content":{"parts":[{"text":"Hi"}],"role":"model"},"finishReason":"MAX_TOKENS","index":0,"safetyRatings":[{"category":"HARM","probability":"NEGLIGIBLE"}]}],"usageMetadata":{"promptTokenCount":10,"cachedContentTokenCount":3,"candidatesTokenCount":4,"thoughtsTokenCount":2,"totalTokenCount":16,"promptTokensDetails":[{"modality":"TEXT","tokenCount":10}]},"modelVersion":"gemini-2.5-flash","responseId":"r1"})",
         Way::Fast},
        {parts +
             R"([{"text":"a"},{"text":""},{"text":"b","thought":true},{"thoughtSignature":"c2ln"}]}}]})",
         Way::Fast},
        {parts + R"([{"text":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000 é€"}]}}]})", Way::Fast},
        {parts + R"([]}},{"content":{"parts":[{"functionCall":{"name":"ls"}}]},"other":1}]})",
         Way::Fast},
        {R"({"candidates":[{"finishReason":"MAX_TOKENS","content":{"role":"model"}}]})", Way::Fast},
        {R"({"candidates":[]})", Way::Fast},
        {R"({"usageMetadata":{"promptTokenCount":2}})", Way::Fast},
        {R"({"usageMetadata":{}})", Way::Fast},
        {"{}", Way::Fast},
        {" {\n\"candidates\" : [ { \"content\" : { \"parts\" : [ { \"text\" : \"spaced\" } ] } } ]"
         " }\r\n",
         Way::Fast},
        // Left to the general reader.
        {parts + R"([{"functionCall":{"name":"ls","args":{"a":1}}},{"text":"after"}]}}]})",
         Way::General},
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", Way::General},
        {parts + R"([{"text":"x"}]}}],"extra":1})", Way::General},
        {parts + R"([{"text":"x","extra":1}]}}]})", Way::General},
        {parts + R"([{"text":"x"}],"extra":1}}]})", Way::General},
        {parts + R"([{"text":"x"}]},"extra":1}]})", Way::General},
        {parts + R"([{"text":5}]}}]})", Way::General},
        {parts + R"([{"text":"a","text":"b"}]}}]})", Way::General},
        {parts + R"("not an array"}}]})", Way::General},
        {parts + R"([{"text":"x"}]},"finishReason":null}]})", Way::General},
        {R"({"candidates":[{"content":null}]})", Way::General},
        {R"({"candidates":[null]})", Way::General},
        {R"({"candidates":{"content":{}}})", Way::General},
        {R"({"candidates":[],"candidates":[]})", Way::General},
        {R"({"usageMetadata":null})", Way::General},
        {R"({"usageMetadata":{"promptTokenCount":1.5}})", Way::General},
        {R"({"usageMetadata":{"promptTokenCount":-1}})", Way::General},
        {R"({"usageMetadata":{"promptTokenCount":"7"}})", Way::General},
        {R"({"usageMetadata":{"promptTokenCount":1,"promptTokenCount":2}})", Way::General},
        // Not JSON: skipped both ways.
        {parts + R"([{"text":"\udfff"}]}}]})", Way::General},
        {parts + R"([{"text":"x"}]}}]})" + "}", Way::General},
        {"{broken", Way::General},
    };
    // The function call cases carry no id, so the reader may make up a random one in each run. The
    // comparison holds because events_text replaces such ids in the message content with a fixed
    // word.
    expect_both_ways_alike(check, cases);
}

}  // namespace
}  // namespace moxel
