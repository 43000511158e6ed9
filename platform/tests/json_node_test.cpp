/*
 * Checks the two ways of reading JSON without building a full document: a node tree that keeps
 * members as written, and a scanner the caller drives value by value. Node tests cover number
 * kinds, string decoding, error positions and the descriptions used in messages. Scanner tests
 * shift the same content across many offsets, because keys and plain runs take different paths
 * depending on what they hold and where it stands.
 */
#include "platform/src/json_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/src/json_scanner.h"

namespace moxel {
namespace {

// Whole numbers up to 18446744073709551615 (2^64 - 1) stay exact as Unsigned, and one more becomes
// a Float. "-0" is a Float too, since an integer would lose its sign: it is written back as -0.0.
TEST(JsonNode, KeepsRepeatedKeysInOrderAndTellsIntegersFromFloats) {
    auto node = parse_json_node(
        R"( {"a":1,"b":-2,"a":5.0,"c":18446744073709551615,"d":18446744073709551616,"e":-0} )");
    ASSERT_TRUE(node) << node.error();
    ASSERT_EQ(node->members.size(), 6u);
    EXPECT_EQ(node->members[0].key, "a");
    EXPECT_EQ(node->members[2].key, "a");
    EXPECT_EQ(node->members[0].value.kind, JsonNode::Kind::Unsigned);
    EXPECT_EQ(node->members[1].value.kind, JsonNode::Kind::Negative);
    EXPECT_EQ(node->members[2].value.kind, JsonNode::Kind::Float);
    EXPECT_EQ(node->members[3].value.unsigned_value, 18446744073709551615u);
    EXPECT_EQ(node->members[4].value.kind, JsonNode::Kind::Float);
    EXPECT_EQ(node->members[5].value.kind, JsonNode::Kind::Float);
    // A repeated key keeps its later value when converted.
    EXPECT_EQ(to_json_text(to_json(*node)),
              R"({"a":5.0,"b":-2,"c":18446744073709551615,"d":1.8446744073709552e19,"e":-0.0})");
}

// Strings with escapes decode whole wherever their escapes stand, however long they are: a run
// of backslashes before a quote escapes it only when odd.
TEST(JsonNode, StringsWithEscapesDecodeWhole) {
    std::string long_raw, long_text;
    // Gives 280,000 bytes of JSON that decode to 260,000, with an escape after each 12 plain
    // characters.
    for (int i = 0; i < 20000; ++i) {
        long_raw += "line of text\\n";
        long_text += "line of text\n";
    }
    // In "q\"uote\\\"d\\" three backslashes before a quote give a backslash and a quote, and the
    // string goes on; the two at the end give one backslash, and the quote after them closes it.
    const std::pair<std::string, std::string> cases[] = {
        {R"("a\nb")", "a\nb"},
        {R"("\\")", "\\"},
        {R"("a\\\\")", "a\\\\"},
        {R"("q\"uote\\\"d\\")", "q\"uote\\\"d\\"},
        {R"("\u00e9\ud83d\ude00 and \t")", "\u00e9\U0001F600 and \t"},
        {"\"" + long_raw + "\"", long_text},
        {"\"" + long_raw + "\\\"end\"", long_text + "\"end"},
    };
    for (const auto& [json, text] : cases) {
        // The second item shows that reading stopped at the right quote: ending early or late
        // would spoil the rest of the array.
        auto node = parse_json_node("[" + json + ", \"next\"]");
        ASSERT_TRUE(node) << json.substr(0, 40) << ": " << node.error();
        ASSERT_EQ(node->items.size(), 2u);
        EXPECT_EQ(node->items[0].string, text) << json.substr(0, 40);
        EXPECT_EQ(node->items[1].string, "next");
    }
}

// Columns count from 1 and name the byte where reading failed, or one past the end when input runs
// out: "tru" gives column 4. A broken UTF-8 sequence is reported at its first byte, so the cut
// three-byte character in the table gives column 2. Keys get the same string errors as values.
TEST(JsonNode, SyntaxErrorsCarryTheirPosition) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 4"},
        {"nul1", "expected ident at line 1 column 4"},
        {"-", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"{\"abc", "EOF while parsing a string at line 1 column 6"},
        {"{\"a\\", "EOF while parsing a string at line 1 column 5"},
        {"{\"a\x01\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"{\"\xff\":1}", "invalid UTF-8 in string at line 1 column 3"},
    };
    for (const auto& [input, expected] : cases) {
        auto node = parse_json_node(input);
        ASSERT_FALSE(node) << input;
        EXPECT_EQ(node.error(), expected) << input;
    }
    // A number too small for a double becomes zero, while one too large is an error.
    EXPECT_EQ(parse_json_node("1e-400")->float_value, 0.0);
    // None of these brackets is closed, so the depth error must win over the end-of-input error.
    std::string deep(kMaxJsonDepth + 1, '[');
    EXPECT_NE(parse_json_node(deep).error().find("recursion limit exceeded"), std::string::npos);
}

// Strings are escaped again for the message. Floats are written out in full here: 1e21 becomes 1
// with 21 zeros and ".0", where write_json_double gives "1e21".
TEST(JsonNode, DescribesValuesForErrorTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-7", "integer `-7`"},
        {"1.5", "floating point `1.5`"},
        {"1e21", "floating point `1000000000000000000000.0`"},
        {"0.0001", "floating point `0.0001`"},
        {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(describe_json_value(parse_json_node(input).value()), expected);
}

TEST(JsonScanner, SkipsValuesAndReadsSelectedMembers) {
    JsonScanner scanner(R"({"skip":{"deep":[1,"x\"y",null,{"t":true}]},"want":"v\u00e9"} )");
    std::string want;
    // The callback gets each key with its value still unread and must consume that value, by
    // reading or skipping it, before it returns. The skipped value holds an escaped quote and
    // nested brackets, so a skip that ended early would lose "want".
    auto status = scanner.read_object([&](std::string_view key) -> Status {
        if (key == "want") return scanner.read_string(want);
        return scanner.skip_value();
    });
    ASSERT_TRUE(status) << status.error();
    // finish() accepts the blank after the closing brace.
    EXPECT_TRUE(scanner.finish());
    EXPECT_EQ(want, "vé");
}

// Keys are read in place unless they hold an escape or a multi-byte character; either way an
// object's members reach the caller with their decoded keys, in order, at any offset.
TEST(JsonScanner, ReadsKeysWithAndWithoutEscapes) {
    const std::pair<std::string, std::string> keys[] = {
        {"plain", "plain"},
        {"", ""},
        {"a\\\"b", "a\"b"},
        {"con\\u0074ent", "content"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\\ud83d\\ude00 \xf0\x9f\x98\x80", "\xf0\x9f\x98\x80 \xf0\x9f\x98\x80"},
        {"tab\\tand\\n", "tab\tand\n"},
    };
    // The padding lengthens each key by 0 to 9 bytes and so also shifts where the later ones
    // start. With no padding the table's second key is empty.
    for (std::size_t before = 0; before < 10; ++before) {
        std::string text = "{";
        std::vector<std::string> expected;
        for (const auto& [raw, decoded] : keys) {
            const std::string padding(before, 'k');
            // The raw text is repeated as a value in an array, so skip_value meets the same
            // escapes and multi-byte characters as the key reader.
            text += "\"" + padding + raw + "\":[\"" + raw + "\"],";
            expected.push_back(padding + decoded);
        }
        text += "\"last\":{\"inner\\u0020key\":0}}";
        expected.push_back("last");
        JsonScanner scanner(text);
        std::vector<std::string> got;
        std::string inner;
        auto status = scanner.read_object([&](std::string_view key) -> Status {
            // The key is a view, so it is copied into a string that outlives the callback.
            got.emplace_back(key);
            if (key != "last") return scanner.skip_value();
            // The same scanner reads the inner object from within the outer callback; it must
            // reach the inner closing brace before the outer read goes on.
            return scanner.read_object([&](std::string_view nested) -> Status {
                inner = nested;
                return scanner.skip_value();
            });
        });
        ASSERT_TRUE(status) << text << " " << status.error();
        EXPECT_EQ(got, expected) << text;
        EXPECT_EQ(inner, "inner key");
        EXPECT_TRUE(scanner.finish());
    }
}

// Plain runs are scanned several bytes at a time: a quote, an escape, a control character or a
// non-ASCII byte must be found at any offset, in or after a run.
TEST(JsonScanner, FindsEveryKindOfStopAtEveryOffset) {
    // An empty `read` can mark an error because none of the accepted stops decodes to nothing.
    struct Case {
        std::string raw;   // inside the quotes
        std::string read;  // what read_string gives; empty for an error
    };
    // 0x1f is the last control character that JSON forbids raw in a string; 0x7f is above that
    // range and passes unchanged.
    const Case stops[] = {{"\\\"", "\""},           {"\\n", "\n"}, {"\x01", ""},    {"\x1f", ""},
                          {"\xc3\xa9", "\xc3\xa9"}, {"\xff", ""},  {"\x7f", "\x7f"}};
    // With the opening quote, the stop lands at offsets 1 to 40. The ten letters after it make the
    // scan resume on a plain run.
    for (std::size_t before = 0; before < 40; ++before) {
        for (const Case& stop : stops) {
            const std::string plain(before, 'a');
            const std::string line = "\"" + plain + stop.raw + "bcdefghijk\"";
            JsonScanner scanner(line);
            std::string out;
            const Status status = scanner.read_string(out);
            if (stop.read.empty()) {
                EXPECT_FALSE(status) << before << " " << stop.raw;
            } else {
                ASSERT_TRUE(status) << before << " " << stop.raw << " " << status.error();
                EXPECT_EQ(out, plain + stop.read + "bcdefghijk");
                EXPECT_TRUE(scanner.finish());
            }
            // Skipping needs a fresh scanner because the first has moved on. It must refuse the
            // same strings that reading refuses, not merely look for the closing quote.
            JsonScanner skipping(line);
            EXPECT_EQ(static_cast<bool>(skipping.skip_string()), !stop.read.empty());
        }
    }
    // The plain run reaches the end of the input with no quote to stop it.
    const std::string unterminated_text = "\"" + std::string(30, 'a');
    JsonScanner unterminated(unterminated_text);
    EXPECT_FALSE(unterminated.skip_string());
}

}  // namespace
}  // namespace moxel
