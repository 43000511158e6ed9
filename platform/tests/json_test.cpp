/*
 * Checks the JSON document type's writer and parsers. The writer tests fix the exact text of
 * numbers, strings and containers. The parser tests send compact text through parse_json and back,
 * then compare how the strict, lenient and path-based readers treat repeated keys.
 */
#include "platform/src/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace moxel {
namespace {

// Plain notation is expected from 1e-5 up to 1e15, and an exponent at 1e-6 and 1e16. Whole values
// in plain notation keep ".0" so that they read back as floats. JSON has no NaN or infinity, so
// those become null.
TEST(JsonDouble, ShortestFormThatReadsBack) {
    const std::pair<double, const char*> cases[] = {
        {3.0, "3.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9e-7, "9e-7"},
        {1.5e-8, "1.5e-8"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, expected] : cases) {
        std::string out;
        write_json_double(out, value);
        EXPECT_EQ(out, expected) << value;
        // std::stod throws on "null", so only finite values are read back. The comparison treats
        // 0.0 and -0.0 as equal; the sign of zero is checked by the text alone.
        if (std::isfinite(value)) {
            EXPECT_EQ(std::stod(out), value) << out;
        }
    }
}

TEST(JsonString, Escapes) {
    // Lengths are given for the control characters because a plain literal would end at the zero
    // byte. The slash, 0x7f and multi-byte characters are written unescaped.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"h\xC3\xA9/\xE2\x82\xAC", "\"h\xC3\xA9/\xE2\x82\xAC\""},
    };
    for (const auto& [text, expected] : cases) {
        std::string out;
        write_json_string(out, text);
        EXPECT_EQ(out, expected);
    }
}

// Members come out in the order they were added: "b" stays before "a".
TEST(JsonWrite, CompactAndOrdered) {
    Json value = Json::object();
    value["b"] = 1;
    value["a"] = Json::array({true, nullptr, -3, 2.5, "x"});
    value["c"] = Json::object();
    EXPECT_EQ(to_json_text(value), R"({"b":1,"a":[true,null,-3,2.5,"x"],"c":{}})");
}

// The parsed document holds every value where the text has it, members in the text's order.
TEST(JsonParse, NestedValuesKeepTheirPlaceAndOrder) {
    // The inputs are already in the writer's compact form, so equal text means equal structure and
    // order.
    for (const std::string text :
         {R"({"b":[{"x":[1,{"y":null}],"a":"s"},[],{}],"a":{"c":true,"b":-2.5}})", R"("top")",
          R"([[[]],{"k":[{"k":{}}]}])", "7"}) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(to_json_text(*parsed), text);
    }
}

TEST(JsonParse, DuplicateKeysAndNumberKinds) {
    EXPECT_FALSE(parse_json(R"({"a":1,"a":2})").has_value());
    EXPECT_EQ(parse_json(R"({"a":1,"a":2})").error(), "duplicate key \"a\"");
    EXPECT_FALSE(parse_json(R"({"x":{"a":1,"a":2}})").has_value());
    // Keys need to be unique only within their own object.
    EXPECT_TRUE(parse_json(R"({"x":{"a":1},"y":{"a":2}})").has_value());
    // The lenient reader keeps the later value.
    EXPECT_EQ(parse_json_lenient(R"({"a":1,"a":2})")->at("a"), 2);

    EXPECT_FALSE(parse_json("[1e400]").has_value());  // out of range
    auto parsed = parse_json(R"([1,-1,1.0,18446744073709551615,1e300])");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE((*parsed)[0].is_number_unsigned());
    EXPECT_TRUE((*parsed)[1].is_number_integer());
    EXPECT_TRUE((*parsed)[2].is_number_float());
    EXPECT_TRUE((*parsed)[3].is_number_unsigned());
    EXPECT_TRUE((*parsed)[4].is_number_float());
    EXPECT_FALSE(parse_json("{").has_value());
    // Duplicates allowed in one chosen object only.
    auto allowed = parse_json_allowing_duplicates_at(R"({"providers":{"a":{"x":1},"a":{"x":2}}})",
                                                     {"providers"});
    ASSERT_TRUE(allowed) << allowed.error();
    EXPECT_EQ((*allowed)["providers"]["a"]["x"], 2);
    EXPECT_FALSE(
        parse_json_allowing_duplicates_at(R"({"providers":{"a":{"x":1,"x":2}}})", {"providers"}));
    EXPECT_FALSE(
        parse_json_allowing_duplicates_at(R"({"providers":{},"providers":{}})", {"providers"}));
    EXPECT_FALSE(
        parse_json_allowing_duplicates_at(R"({"p":[{"providers":{"a":1,"a":2}}]})", {"providers"}));
    EXPECT_FALSE(parse_json("[1] 2").has_value());
}

}  // namespace
}  // namespace moxel
