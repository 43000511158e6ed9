/*
 * Feeds literal texts to parse_tui_json and pins what comes back, either a value tree or one exact
 * error message. Refused input comes first, then the values and the departures from strict JSON
 * that the parser accepts, and last the bound on nesting. Messages are compared whole, so a change
 * of wording or of position counting in the parser shows up here.
 */
#include "tui/src/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace moxel {
namespace {

struct ErrorCase {
    std::string text;
    std::string message;
};

// Positions are zero-based. Trailing characters are reported where they start, so "{} {}" gives 3,
// but a missing comma is reported one past the character found in its place: in "[1 2]" the 2 has
// index 3 and the message says 4. At the end of input there is nothing to step over, so "[1" gives
// its length, 2.
TEST(TuiJson, ErrorsNameTheFaultAndItsCharacterPosition) {
    const ErrorCase cases[] = {
        {"", "unexpected end of input"},
        {" \t\r\n ", "unexpected end of input"},
        {"{} {}", "trailing characters at position 3"},
        {"[1 2]", "expected ',' or ']' at position 4"},
        {"[1", "expected ',' or ']' at position 2"},
        {"[1,]", "unexpected character ']' at position 3"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at position 8"},
        {"{1:2}", "expected object key at position 1"},
        {"{ key: 2}", "expected object key at position 2"},
        {"{\"a\" 1}", "expected ':' at position 5"},
        {"tru", "invalid literal at position 0"},
        {"[nul]", "invalid literal at position 1"},
        {"1-2", "invalid number '1-2'"},
        {"-", "invalid number '-'"},
        {"1e", "invalid number '1e'"},
        {"\"abc", "unterminated string"},
        {"\"\\", "unterminated escape"},
        {"\"\\x\"", "invalid escape '\\x'"},
        {"\"\\u12", "unterminated \\u escape"},
        {"\"\\u12g4\"", "invalid hex digit 'g'"},
        {"@", "unexpected character '@' at position 0"},
        // Positions count characters: the two-byte é and the four-byte emoji are one each.
        {"\"é😀\" x", "trailing characters at position 5"},
        {"[\"é\" é]", "expected ',' or ']' at position 6"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_tui_json(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

TEST(TuiJson, ReadsValuesWithItsTolerances) {
    // Strict JSON refuses 01, 1. and a raw newline or tab inside a string; this parser takes them.
    const auto parsed = parse_tui_json(
        " {\"b\": [true, false, null, -1.5e2, 01, 1.], \"a\": \"x\", \"a\": \"raw\n\ttab\","
        " \"esc\": \"\\\"\\/\\\\\\b\\f\\n\\r\\t\\u00e9\", \"pair\": \"\\ud83d\\ude00\", \"o\": "
        "{}} ");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const TuiJson& doc = *parsed;
    ASSERT_TRUE(doc.is_object());
    // Members are ordered by key and the later duplicate wins.
    std::string keys;
    for (const auto& [key, value] : doc.object) keys += key + ",";
    EXPECT_EQ(keys, "a,b,esc,o,pair,");
    EXPECT_EQ(doc.find("a")->string, "raw\n\ttab");

    const auto& list = doc.find("b")->array;
    // Ends the test on a wrong size, before the fixed indexes below could read past the end.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].type, TuiJson::Type::Bool);
    EXPECT_TRUE(list[0].boolean);
    EXPECT_FALSE(list[1].boolean);
    EXPECT_EQ(list[2].type, TuiJson::Type::Null);
    EXPECT_EQ(list[3].number, -150.0);
    EXPECT_EQ(list[4].number, 1.0);
    EXPECT_EQ(list[5].number, 1.0);
    // A number outside the range of double is no error: it becomes infinity with its sign, or zero
    // when it is too small.
    EXPECT_EQ(parse_tui_json("1e999")->number, HUGE_VAL);
    EXPECT_EQ(parse_tui_json("-1e999")->number, -HUGE_VAL);
    EXPECT_EQ(parse_tui_json("1e-999")->number, 0.0);

    EXPECT_EQ(doc.find("esc")->string, "\"/\\\b\f\n\r\té");
    // Each half of a surrogate pair becomes its own replacement character.
    EXPECT_EQ(doc.find("pair")->string, "\uFFFD\uFFFD");
    EXPECT_TRUE(doc.find("o")->is_object());
    EXPECT_EQ(doc.find("missing"), nullptr);
}

TEST(TuiJson, TypeNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},    {"true", "boolean"}, {"2", "number"},
        {"\"s\"", "string"}, {"[]", "array"},     {"{}", "object"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(tui_json_type_name(*parse_tui_json(text)), name) << text;
    }
}

TEST(TuiJson, RefusesNestingThatWouldExhaustTheStack) {
    // With opening brackets alone, an unbounded parser would go 100000 levels down before it met
    // the end of the text. The error at position 512 shows that it stops early, while 200 closed
    // levels still parse.
    const std::string deep(100000, '[');
    const auto parsed = parse_tui_json(deep);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "nesting too deep at position 512");
    EXPECT_TRUE(parse_tui_json(std::string(200, '[') + std::string(200, ']')).has_value());
}

}  // namespace
}  // namespace moxel
