/*
 * Checks the parsing of tool call arguments that may be unfinished or damaged, both from a whole
 * text and from fragments as they stream in. Tables pin single results; seeded random texts then
 * compare the streamed parser with the whole-text parse after each fragment, and the partial parse
 * with a slow, simple version written here. The whole-text parse is thus the yardstick for the
 * streamed one, and a change to one must keep the other in step. The last tests cover huge numbers
 * and deep nesting.
 */
#include "ai/src/partial_json.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

std::string text_of(const Json& value) { return to_json_text(value); }

// Each input goes through the whole-text parse and, as a single fragment, through the streamed
// one, and both must give the same text. Input that cannot be used gives the empty object, not an
// error.
TEST(ParseToolArguments, Table) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", "{}"},
        {" \n\t ", "{}"},
        {R"({"b":1,"a":{"y":[1,2],"x":null}})", R"({"b":1,"a":{"y":[1,2],"x":null}})"},
        {"  42 ", "42"},
        {R"("text")", R"("text")"},
        {"42abc", "{}"},
        {"{\"a\":\"x\ny\tz\"}", R"({"a":"x\ny\tz"})"},
        {R"({"path":"C:\dir\sub"})", R"({"path":"C:\\dir\\sub"})"},
        {R"({"a":"hel)", R"({"a":"hel"})"},
        {R"({"a":)", R"({"a":null})"},
        {R"({"a": )", R"({"a":null})"},
        {R"({"a":1,)", R"({"a":1})"},
        {R"({"a":1,  )", R"({"a":1})"},
        {R"([1,2,)", R"([1,2])"},
        {R"({"a":1,"ke)", R"({"a":1})"},
        {R"({"a":1,"key")", R"({"a":1})"},
        {R"({"ke)", "{}"},
        {R"({"a":"x\)", R"({"a":"x"})"},
        {R"({"a":"x\u00)", R"({"a":"x"})"},
        {R"({"a":"x\ud83d)", R"({"a":"x"})"},
        {R"({"a":"x\ud83d\ude00)", "{\"a\":\"x\xf0\x9f\x98\x80\"}"},
        {R"({"a":t)", R"({"a":null})"},
        {R"({"a":tr)", R"({"a":null})"},
        {R"({"a":tru)", R"({"a":null})"},
        {R"({"a":true)", R"({"a":true})"},
        {R"({"a":12.)", R"({"a":12})"},
        {R"({"a":1.5e+)", R"({"a":1.5})"},
        {R"({"a":-)", R"({"a":null})"},
        {R"([-)", "[]"},
        {R"({"a":[1,{"b":[true,{"c":"d)", R"({"a":[1,{"b":[true,{"c":"d"}]}]})"},
        {R"({"a":[1},"b":2)", R"({"a":[1]})"},
        {R"("abc)", "{}"},
        {R"({"a":"x  )", R"({"a":"x"})"},
        {R"({"a":"x \u0020)", R"({"a":"x  "})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {"{\"a\":\"x\ny", R"({"a":"x"})"},
        {"{\"b\":1,\"a\":\"x\ny", R"({"b":1,"a":"x"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text_of(parse_tool_arguments(c.input)), c.expected);
        StreamedToolArguments streamed;
        streamed.append(c.input);
        EXPECT_EQ(text_of(streamed.value()), c.expected);
    }
}

TEST(ParseToolArguments, AttemptLimit) {
    // Cutting back an unfinished key takes one attempt per character: 8191 cuts still succeed.
    // (The streamed parser answers the first case itself and hands the second to the full parse.)
    for (auto [letters, expected] : {std::pair{8190, R"({"a":1})"}, std::pair{8191, "{}"}}) {
        StreamedToolArguments streamed;
        streamed.append(R"({"a":1,")" + std::string(letters, 'k'));
        EXPECT_EQ(text_of(streamed.value()), expected);
    }
    // The count is in characters, not bytes.
    std::string wide = R"({"a":1,")";
    // The letter takes two bytes, so these are 16380 bytes but the same 8190 characters as above.
    for (int i = 0; i < 8190; ++i) wide += "\xc3\xa9";
    EXPECT_EQ(text_of(parse_tool_arguments(wide)), R"({"a":1})");
}

TEST(RepairJsonText, Table) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"{\"a\":\"x\ny\"}", R"({"a":"x\ny"})"},
        {"\"\b\t\n\f\r\x0b\x01\x1f\"", R"("\b\t\n\f\r\u000b\u0001\u001f")"},
        {R"("\q")", R"("\\q")"},
        {R"("\u12")", R"("\\u12")"},
        {R"("\uZZZZ")", R"("\\uZZZZ")"},
        {R"("\u12aB5")", R"("\u12aB5")"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\\/\b\f\n\r\t")"},
        {R"("ab\)", R"("ab\\)"},
        {"{\n\t\"a\" : 1}", "{\n\t\"a\" : 1}"},
        {"\"caf\xc3\xa9 \\\xc3\xa9\"", "\"caf\xc3\xa9 \\\\\xc3\xa9\""},
        {R"("a"\q"b)", R"("a"\q"b)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(repair_json_text(c.input), c.expected);
    }
}

// Unfinished or plain values at the top level give nothing, even a complete number. After two
// commas the first attempt drops one and fails on the other; cutting one character more leaves a
// single comma, which can be dropped.
TEST(ParsePartialJson, OnlyObjectsAndArrays) {
    EXPECT_EQ(parse_partial_json(""), std::nullopt);
    EXPECT_EQ(parse_partial_json("12"), std::nullopt);
    EXPECT_EQ(parse_partial_json(R"("abc)"), std::nullopt);
    EXPECT_EQ(text_of(*parse_partial_json(R"([1,[2,{"x":)")), R"([1,[2,{"x":null}]])");
    EXPECT_EQ(text_of(*parse_partial_json(R"({"a":[1,2,,)")), R"({"a":[1,2]})");
}

// Random JSON texts written by hand, so that escapes, blanks and number forms vary.
class JsonTextGenerator {
  public:
    // The seed fixes the sequence of texts, so a failure can be repeated by running the test
    // again.
    explicit JsonTextGenerator(unsigned seed) : random_(seed) {}

    std::string document() {
        std::string out;
        blanks(out);
        // Three documents in four are forced to be an object or array, as only those have a
        // partial parse; the rest may be any kind.
        value(out, 0, pick(4) != 0);
        blanks(out);
        return out;
    }

  private:
    // The argument must not be zero, since it is the divisor.
    unsigned pick(unsigned n) { return random_() % n; }

    void blanks(std::string& out) {
        static const char* kBlanks[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
        out += kBlanks[pick(7)];
    }

    void string(std::string& out) {
        // Each piece is a whole character or a whole escape, and the surrogate pair is kept
        // together, so any sequence of pieces is a valid string. The no-break space is here
        // because the partial parse trims it as a blank outside strings, yet it must survive
        // inside them.
        static const char* kPieces[] = {"a",
                                        "bc",
                                        " ",
                                        "\xc3\xa9",
                                        "\xe2\x82\xac",
                                        "\xf0\x9f\x98\x80",
                                        "\\n",
                                        "\\\"",
                                        "\\\\",
                                        "\\/",
                                        "\\t",
                                        "\\u00e9",
                                        "\\u20AC",
                                        "\\ud83d\\ude00",
                                        "\\u0000",
                                        "\xc2\xa0",
                                        "key",
                                        "\\b"};
        out += '"';
        for (unsigned n = pick(6); n > 0; --n) out += kPieces[pick(std::size(kPieces))];
        out += '"';
    }

    void number(std::string& out) {
        // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds. The forms
        // 9.0, -0 and 1e3 check that the kind of number is kept, not only its value.
        static const char* kNumbers[] = {"0",
                                         "-0",
                                         "7",
                                         "-12",
                                         "3.25",
                                         "-0.5",
                                         "1e3",
                                         "2E-2",
                                         "1.5e+10",
                                         "123456789012",
                                         "18446744073709551616",
                                         "9.0"};
        out += kNumbers[pick(std::size(kNumbers))];
    }

    void value(std::string& out, int depth, bool container) {
        // Kinds 4 and 5 are the containers. From depth 3 on only the first four kinds can be
        // drawn, so the recursion ends with at most three containers inside each other. Numbers
        // own two of the kinds and are drawn twice as often as strings.
        unsigned kind = container ? 4 + pick(2) : pick(depth < 3 ? 6 : 4);
        switch (kind) {
            case 0:
                string(out);
                break;
            case 1:
                number(out);
                break;
            case 2:
                out += std::array{"true", "false", "null"}[pick(3)];
                break;
            case 3:
                number(out);
                break;
            case 4: {
                out += '{';
                unsigned members = pick(4);
                for (unsigned i = 0; i < members; ++i) {
                    if (i) out += ',';
                    blanks(out);
                    // One key in five is the same fixed word, so that objects with repeated keys
                    // turn up.
                    if (pick(5) == 0) {
                        out += "\"dup\"";
                    } else {
                        string(out);
                    }
                    blanks(out);
                    out += ':';
                    blanks(out);
                    value(out, depth + 1, false);
                    blanks(out);
                }
                out += '}';
                break;
            }
            default: {
                out += '[';
                unsigned items = pick(4);
                for (unsigned i = 0; i < items; ++i) {
                    if (i) out += ',';
                    blanks(out);
                    value(out, depth + 1, false);
                    blanks(out);
                }
                out += ']';
            }
        }
    }

    // All choices draw from this one sequence, so an added or removed draw changes every text that
    // comes after it.
    std::mt19937 random_;
};

// Same kind, same JSON text: 1 and 1.0 must not count as equal.
void expect_same(const Json& actual, const Json& expected, const std::string& text) {
    EXPECT_EQ(actual.type(), expected.type()) << text;
    EXPECT_EQ(text_of(actual), text_of(expected)) << text;
}

TEST(ParseToolArguments, EveryPrefixOfValidJsonParsesAndTheWholeGivesTheOriginal) {
    JsonTextGenerator generator(7);
    for (int round = 0; round < 300; ++round) {
        std::string text = generator.document();
        // The generator must produce valid JSON; if this fails, the fault lies in the generator
        // and not in the parser under test.
        auto original = parse_json_lenient(text);
        ASSERT_TRUE(original) << text;
        // The results of the prefixes are not looked at: the point is that each one, even a cut
        // inside a character, comes back without a crash or an exception.
        for (std::size_t cut = 0; cut < text.size(); ++cut)
            parse_tool_arguments(text.substr(0, cut));
        expect_same(parse_tool_arguments(text), *original, text);
    }
}

TEST(StreamedToolArguments, AgreesWithTheWholeTextParseAtEveryFragment) {
    // Valid texts, and texts damaged the ways streams go wrong, cut into random fragments.
    const std::string damages[] = {"\n",       "\\", "\\q", "}",  "]",    ",",
                                   "\xc2\xa0", "x",  "\"",  "\t", "\\u12"};
    JsonTextGenerator generator(11);
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        std::string text = generator.document();
        // Even rounds stay valid, odd rounds get one piece of damage.
        if (round % 2 && !text.empty()) {
            // Half of the damage right after a quote, where strings begin and end.
            std::size_t at = random() % text.size();
            if (random() % 2) {
                // The position just past the quote is at most the length of the text, which insert
                // still accepts.
                std::size_t quote = text.find('"', at);
                if (quote != std::string::npos) at = quote + 1;
            }
            text.insert(at, damages[random() % std::size(damages)]);
        }
        StreamedToolArguments streamed;
        std::size_t at = 0;
        while (at < text.size()) {
            // Fragments have one to seven bytes and may split a character or an escape. The last
            // one may ask for more than is left; substr shortens it and the next line does the
            // same for the position.
            std::size_t length = 1 + random() % 7;
            streamed.append(std::string_view(text).substr(at, length));
            at = std::min(text.size(), at + length);
            std::string so_far = text.substr(0, at);
            ASSERT_EQ(streamed.text(), so_far);
            expect_same(streamed.value(), parse_tool_arguments(so_far), so_far);
            // expect_same records a failure but does not stop the test, so without this return one
            // mismatch would be reported again for each fragment that follows.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The partial parse done the plain way: every attempt copied out, completed and parsed whole.
std::optional<Json> plain_partial_parse(std::string_view text) {
    // The caller needs the length because the no-break space takes two bytes; it is set only when
    // a blank was found.
    auto is_space = [](std::string_view s, std::size_t& length) {
        // The white space that occurs in these tests.
        for (std::string_view space : {" ", "\n", "\t", "\r", "\xc2\xa0"}) {
            if (s.ends_with(space)) {
                length = space.size();
                return true;
            }
        }
        return false;
    };
    auto drop_spaces = [&](std::string& s) {
        std::size_t length;
        while (is_space(s, length)) s.resize(s.size() - length);
    };
    // Holds the byte offset of each character, with the end of the text added last, so that
    // starts[n - k] is the length left after cutting k characters. For "[\xc3\xa9" the offsets are
    // 0, 1 and 3: the first attempt takes three bytes, the second one.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!is_utf8_continuation(text[i])) starts.push_back(i);
    const std::size_t n = starts.size();
    starts.push_back(text.size());
    // Stopping before k reaches n means the empty prefix is not tried, and an empty text gives
    // nothing at all.
    for (std::size_t k = 0; k < std::min<std::size_t>(n, 8192); ++k) {
        std::string prefix(text.substr(0, starts[n - k]));
        std::string stack;
        bool in_string = false, escape = false, rejected = false;
        // Brackets count only outside strings, and a quote after a backslash does not end one. The
        // stack then holds the containers still open, outermost first.
        for (char c : prefix) {
            if (in_string) {
                if (escape) {
                    escape = false;
                } else if (c == '"') {
                    in_string = false;
                } else if (c == '\\') {
                    escape = true;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                stack.push_back(c);
            } else if (c == '}' || c == ']') {
                // A wrong closing bracket cannot be completed by adding text, so this attempt is
                // given up. Shorter ones go on, until the cut has removed the bracket.
                if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) {
                    rejected = true;
                    break;
                }
                stack.pop_back();
            }
        }
        if (rejected) continue;
        // A backslash at the end has to go first, or it would escape the quote that closes the
        // string. Blanks inside the string are behind that quote by the time blanks are dropped,
        // so they are kept.
        if (in_string) {
            if (escape) prefix.pop_back();
            prefix.push_back('"');
        }
        drop_spaces(prefix);
        // JSON allows no comma before a closing bracket, so it is removed along with the blanks in
        // front of it. A key with its colon but no value gets null.
        if (prefix.ends_with(',')) {
            prefix.pop_back();
            drop_spaces(prefix);
        } else if (prefix.ends_with(':')) {
            prefix += "null";
        }
        // The innermost container is closed first: "{\"a\":[1," loses its comma and then gets "]"
        // and "}".
        for (auto open = stack.rbegin(); open != stack.rend(); ++open)
            prefix.push_back(*open == '{' ? '}' : ']');
        // With exceptions turned off, a failed parse returns a value that is neither object nor
        // array, so the loop moves on to the next cut.
        Json value = Json::parse(prefix, nullptr, false);
        if (value.is_object() || value.is_array()) return value;
    }
    return std::nullopt;
}

TEST(ParsePartialJson, SkippingAttemptsThatMustFailChangesNothing) {
    const std::string damages[] = {"\n",       "\\", "\\q", "}",  "]",     ",", ":",
                                   "\xc2\xa0", "x",  "\"",  "\t", "\\u12", "1."};
    JsonTextGenerator generator(13);
    std::mt19937 random(17);
    for (int round = 0; round < 150; ++round) {
        std::string text = generator.document();
        // The rounds take zero to three pieces of damage by turns, and later pieces may land
        // inside earlier ones.
        for (int damage = round % 4; damage > 0 && !text.empty(); --damage) {
            text.insert(random() % text.size(), damages[random() % std::size(damages)]);
        }
        // Runs from the empty text to the whole one. Each prefix may take many attempts in the
        // plain version, which makes this much slower per text than the other random tests.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            std::string prefix = text.substr(0, cut);
            auto expected = plain_partial_parse(prefix);
            auto actual = parse_partial_json(prefix);
            // Both must agree on whether there is a result before either one is opened.
            ASSERT_EQ(actual.has_value(), expected.has_value()) << prefix;
            if (actual) expect_same(*actual, *expected, prefix);
        }
    }
}

TEST(StreamedToolArguments, LongArgumentsThatGoWrongInsideAString) {
    // A file's content with raw control characters or stray backslashes, the fault early, in the
    // middle, or within the last 8192 characters, so that every route of the parse is taken.
    std::string content;
    // The 700 lines make about 16700 bytes, so a fault near the start ends up more than 8192
    // characters behind the end, out of reach of the cuts, while one 300 bytes from the end stays
    // within reach.
    for (int line = 0; line < 700; ++line)
        content += "line \\\"" + std::to_string(line) + "\\\" caf\xc3\xa9 \xe2\x82\xac\\n";
    const std::string text =
        R"({"path":"a.txt","content":")" + content + R"(","mode":[1,{"x":null}]})";
    struct Case {
        const char* name;
        std::size_t at;
        std::string fault;
    };
    const Case cases[] = {
        {"raw newline early", 40, "\n"},
        {"raw tab in the middle", text.size() / 2, "\t"},
        {"stray backslash near the end", text.size() - 300, "\\q"},
        {"cut unicode escape", 9000, "\\u12"},
        {"raw newlines everywhere", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = text;
        // An empty fault marks the case where all written \n escapes become raw line breaks. The
        // search can resume at the same place, because what stands there now is no longer a
        // backslash.
        if (c.fault.empty()) {
            for (std::size_t at = damaged.find("\\n"); at != std::string::npos;
                 at = damaged.find("\\n", at)) {
                damaged.replace(at, 2, "\n");
            }
        } else {
            damaged.insert(c.at, c.fault);
        }
        // Fragments of 97 and 2 bytes by turns, so that some end inside a character.
        StreamedToolArguments streamed;
        for (std::size_t at = 0, turn = 0; at < damaged.size(); ++turn) {
            std::size_t length = turn % 2 ? 2 : 97;
            streamed.append(std::string_view(damaged).substr(at, length));
            at = std::min(damaged.size(), at + length);
            std::string so_far = damaged.substr(0, at);
            // Only the last 80 bytes go into the message, so that a failure does not print the
            // whole long text.
            expect_same(streamed.value(), parse_tool_arguments(so_far),
                        so_far.substr(so_far.size() > 80 ? so_far.size() - 80 : 0));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Feeds one byte at a time, so the parser holds one, two and then three bytes of a four-byte
// character, and must agree with the whole-text parse at each of these points. The last check
// shows that both characters come out whole.
TEST(StreamedToolArguments, FragmentsMaySplitCharacters) {
    const std::string text = "{\"a\":\"\xf0\x9f\x98\x80\xc3\xa9\"}";
    StreamedToolArguments streamed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        streamed.append(text.substr(i, 1));
        expect_same(streamed.value(), parse_tool_arguments(text.substr(0, i + 1)),
                    text.substr(0, i + 1));
    }
    EXPECT_EQ(streamed.value()["a"], "\xf0\x9f\x98\x80\xc3\xa9");
}

}  // namespace
}  // namespace moxel

namespace moxel {
namespace {

// The streamed parse, one byte at a time, checked against the whole-text parse at every byte.
Json streamed_bytewise(std::string_view text) {
    StreamedToolArguments streamed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        streamed.append(text.substr(i, 1));
        expect_same(streamed.value(), parse_tool_arguments(text.substr(0, i + 1)),
                    std::string(text.substr(0, i + 1)));
    }
    // With all bytes appended, this is the value of the complete text, which the caller compares
    // with its table.
    return streamed.value();
}

// A number beyond the range of a double is kept as the largest double of its sign; the other
// members and values stay as they are, and the streamed parse agrees at every byte.
TEST(ParseToolArguments, NumbersBeyondDoubleRangeKeepEveryMember) {
    // Only numbers too large are replaced: 1e-400 is too small and becomes 0.0, and "1e400" in
    // quotes stays a string. The row of 400 nines shows that a long integer without an exponent is
    // treated alike, and the last row that an unfinished text is too.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1e400,"b":"x"})", R"({"a":1.7976931348623157e308,"b":"x"})"},
        {R"({"a":-1e400,"b":[2e999,3]})",
         R"({"a":-1.7976931348623157e308,"b":[1.7976931348623157e308,3]})"},
        {"1e341", "1.7976931348623157e308"},
        {R"({"n":)" + std::string(400, '9') + "}", R"({"n":1.7976931348623157e308})"},
        {R"({"tiny":1e-400,"s":"1e400"})", R"({"tiny":0.0,"s":"1e400"})"},
        {R"({"a":1e400,"b":"cut)", R"({"a":1.7976931348623157e308,"b":"cut"})"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(text_of(parse_tool_arguments(text)), expected) << text;
        // Byte by byte, the parser first sees 1e40, which a double can hold, and only the next
        // digit takes it out of range, so a number already read has to be able to change.
        EXPECT_EQ(text_of(streamed_bytewise(text)), expected) << text;
    }
}

// Arguments nested deeper than any reader takes are refused whole (the empty object), the same
// way streamed and whole, instead of crashing when the value is copied or written.
TEST(ParseToolArguments, NestingDeeperThanTheReadersTakeIsRefused) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // Depth 512 is the last one accepted and must give what the ordinary reader gives.
    EXPECT_EQ(text_of(parse_tool_arguments(nested(512))), text_of(*parse_json(nested(512))));
    // With 513 levels, cutting 514 characters would leave 512 open brackets that could be closed,
    // but the expected answer is the empty object and not such a shortened value.
    for (const std::string& text : {nested(513), nested(100'000), "{\"a\":" + nested(100'000) + "}",
                                    std::string(100'000, '[')}) {
        EXPECT_EQ(text_of(parse_tool_arguments(text)), "{}");
        StreamedToolArguments streamed;
        // Odd-sized fragments let the depth limit be passed in the middle of one, and the appends
        // that follow must leave the result refused.
        for (std::size_t at = 0; at < text.size(); at += 997)
            streamed.append(std::string_view(text).substr(at, 997));
        EXPECT_EQ(text_of(streamed.value()), "{}");
    }
    // The partial parse never closes a prefix deeper than the limit.
    const auto partial = parse_partial_json(std::string(600, '['));
    ASSERT_TRUE(partial);
    EXPECT_EQ(text_of(*partial), nested(512));
}

}  // namespace
}  // namespace moxel
