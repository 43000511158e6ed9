/*
 * Pins down how string arguments from a model are coerced to the types a JSON schema asks for, and
 * what message validation gives afterwards. Most tests walk a table of cases whose schemas and
 * values are written as JSON text, with the case's input printed on failure. Validation returns
 * nullopt for an accepted value and otherwise one string with the errors joined by semicolons. The
 * last tests cover schemas that cannot be compiled and patterns that would take too long to match.
 */
#include "agent/src/validate_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace moxel {
namespace {

Json json(std::string_view text) { return Json::parse(text); }

// Compares values and their stored number kinds: 20 (integer) is not 20.0 (floating point).
void expect_same(const Json& actual, const Json& expected, std::string_view context) {
    EXPECT_EQ(to_json_text(actual), to_json_text(expected)) << context;
    EXPECT_EQ(actual.type(), expected.type()) << context << ": " << to_json_text(actual);
}

// Only "limit" is required, so cases about other members carry a valid "limit" to keep its error
// out of the expected message. Undeclared members are allowed, as additionalProperties is not set.
const Json kToolSchema = json(R"({
  "type": "object",
  "properties": {
    "limit": {"type": "integer"},
    "ratio": {"type": "number"},
    "flag": {"type": "boolean"},
    "maybe": {"type": ["integer", "null"]},
    "either": {"anyOf": [{"type": "integer", "minimum": 10}, {"type": "boolean"}]},
    "options": {"type": "object", "properties": {"depth": {"type": "integer"}}},
    "ids": {"type": "array", "items": {"type": "integer"}}
  },
  "required": ["limit"]
})");

TEST(CoerceArguments, ToolArgumentCases) {
    struct Case {
        const char* arguments;
        const char* coerced;
        // The message expected for the coerced value, or nullopt when it is valid.
        std::optional<std::string> message;
    };
    // Coercion reads a string as a number even when the result breaks the schema: "20.5" for an
    // integer becomes 20.5, and the error then speaks of a number, not a string. For "either",
    // "12" becomes 12 and meets the minimum of 10, while "true" is left alone by the integer
    // alternative, fails there, and is turned into true by the boolean one. An unreadable item
    // such as "x" stays as it is while its neighbours are still converted.
    const Case cases[] = {
        {R"({"limit": " 20 "})", R"({"limit": 20})", std::nullopt},
        {R"({"limit": "20.5"})", R"({"limit": 20.5})", R"(20.5 is not of type "integer")"},
        {R"({"limit": 1, "ratio": "7"})", R"({"limit": 1, "ratio": 7.0})", std::nullopt},
        {R"({"limit": 1, "ratio": "abc"})", R"({"limit": 1, "ratio": "abc"})",
         R"("abc" is not of type "number")"},
        {R"({"limit": 1, "flag": "true"})", R"({"limit": 1, "flag": true})", std::nullopt},
        {R"({"limit": 1, "flag": "false"})", R"({"limit": 1, "flag": false})", std::nullopt},
        {R"({"limit": 1, "flag": "yes"})", R"({"limit": 1, "flag": "yes"})",
         R"("yes" is not of type "boolean")"},
        {R"({"limit": 1, "flag": "True"})", R"({"limit": 1, "flag": "True"})",
         R"("True" is not of type "boolean")"},
        {R"({"limit": 1, "maybe": "null"})", R"({"limit": 1, "maybe": null})", std::nullopt},
        {R"({"limit": 1, "maybe": "3"})", R"({"limit": 1, "maybe": 3})", std::nullopt},
        // Neither alternative accepts "5": the first alternative's coercion is kept.
        {R"({"limit": 1, "either": "5"})", R"({"limit": 1, "either": 5})",
         "5 is not valid under any of the given schemas"},
        {R"({"limit": 1, "either": "12"})", R"({"limit": 1, "either": 12})", std::nullopt},
        {R"({"limit": 1, "either": "true"})", R"({"limit": 1, "either": true})", std::nullopt},
        // Members the schema does not name stay, in their place.
        {R"({"extra": "1", "limit": "2", "more": [true]})",
         R"({"extra": "1", "limit": 2, "more": [true]})", std::nullopt},
        // JSON inside a string is not parsed.
        {R"({"limit": 1, "options": "{\"depth\": 2}"})",
         R"({"limit": 1, "options": "{\"depth\": 2}"})",
         R"("{\"depth\": 2}" is not of type "object")"},
        {R"({"limit": 1, "options": {"depth": "2"}})", R"({"limit": 1, "options": {"depth": 2}})",
         std::nullopt},
        {R"({"limit": 1, "ids": ["1", " 2", 3, "x"]})", R"({"limit": 1, "ids": [1, 2, 3, "x"]})",
         R"("x" is not of type "integer")"},
        {R"({"ratio": "1"})", R"({"ratio": 1.0})", R"("limit" is a required property)"},
    };
    for (const Case& c : cases) {
        const Json arguments = json(c.arguments);
        const Json coerced = coerce_arguments(kToolSchema, arguments);
        // Parsing and printing the expected text again evens out its spacing, while member order
        // still counts.
        EXPECT_EQ(to_json_text(coerced), to_json_text(json(c.coerced))) << c.arguments;
        // Validation gets the coerced value, not the original arguments, so the messages quote
        // what coercion produced.
        EXPECT_EQ(validate_arguments(kToolSchema, coerced), c.message) << c.arguments;
        EXPECT_EQ(arguments, json(c.arguments)) << "input changed";
    }
}

TEST(CoerceArguments, NumberTexts) {
    const Json integer = json(R"({"type": "integer"})");
    const Json number = json(R"({"type": "number"})");
    struct Case {
        // Refers to one of the two schemas above, which outlive the table.
        const Json& schema;
        const char* text;
        // Built from a C++ value so that its type fixes the number kind: Json(5) is an integer,
        // Json(5.0) a floating-point number.
        Json expected;
    };
    // Under "integer", whole numbers stay exact up to 18446744073709551615, the largest unsigned
    // 64-bit value; one more no longer fits and becomes floating point, as does anything with an
    // exponent, so "1e3" gives 1000.0. Under "number" the result is floating point even for "42".
    // Too small a value becomes zero and keeps its sign, but one too large, such as "1e999", would
    // be infinite and therefore stays a string.
    const Case cases[] = {
        {integer, "+5", Json(5)},
        {integer, "-0", Json(0)},
        {integer, "-9223372036854775808", Json(std::numeric_limits<std::int64_t>::min())},
        {integer, "18446744073709551615", Json(std::numeric_limits<std::uint64_t>::max())},
        {integer, "18446744073709551616", Json(18446744073709551616.0)},
        {integer, "-9223372036854775809", Json(-9223372036854775809.0)},
        {integer, "1e3", Json(1000.0)},
        {integer,
         "\xC2\xA0"
         "12\xE3\x80\x80",
         Json(12)},  // no-break space and ideographic space
        {number, "42", Json(42.0)},
        {number, " -1.5e-3\n", Json(-0.0015)},
        {number, ".5", Json(0.5)},
        {number, "5.", Json(5.0)},
        {number, "+2", Json(2.0)},
        {number, "1e-999", Json(0.0)},
        {number, "-1e-999", Json(-0.0)},
        {number, "0.0000e-999999999999", Json(0.0)},
        // Left as they are: nothing to read, not decimal, or not finite.
        {integer, "", Json("")},
        {integer, "  ", Json("  ")},
        {number, "0x10", Json("0x10")},
        {number, "1_000", Json("1_000")},
        {number, "--5", Json("--5")},
        {number, "+-5", Json("+-5")},
        {number, ".", Json(".")},
        {number, "1e", Json("1e")},
        {number, "inf", Json("inf")},
        {number, "NaN", Json("NaN")},
        {number, "1e999", Json("1e999")},
        {number, "12abc", Json("12abc")},
    };
    // Json(c.text) wraps the text as a JSON string; json() would parse it and there would be
    // nothing left to coerce.
    for (const Case& c : cases)
        expect_same(coerce_arguments(c.schema, Json(c.text)), c.expected, c.text);
}

TEST(CoerceArguments, RuleOrder) {
    struct Case {
        const char* schema;
        const char* value;
        // Compared directly with the printed result, so it must be in compact form, without
        // spaces.
        const char* expected;
    };
    // In the second case the oneOf integer turns "3" into 3 although "type" says boolean, so
    // "type" is never reached. An empty anyOf also ends the rules and leaves the value alone,
    // whereas an anyOf that is no array is passed over. In a type list the first name whose result
    // validates wins: ["string", "number"] keeps "7" as a string. With ["integer", "null"] and
    // minimum 5, neither result validates, so the first one, 3, is kept.
    const Case cases[] = {
        // anyOf before oneOf before type.
        {R"({"anyOf": [{"type": "boolean"}], "oneOf": [{"type": "integer"}], "type": "integer"})",
         R"("true")", "true"},
        {R"({"oneOf": [{"type": "integer"}], "type": "boolean"})", R"("3")", "3"},
        {R"({"anyOf": []})", R"("3")", R"("3")"},
        {R"({"anyOf": "nope", "type": "integer"})", R"("3")", "3"},
        // A type list tries each name with the other keywords kept.
        {R"({"type": ["number", "string"]})", R"("7")", "7.0"},
        {R"({"type": ["string", "number"]})", R"("7")", R"("7")"},
        {R"({"type": ["integer", "null"], "minimum": 5})", R"("3")", "3"},
        {R"({"type": [1, "boolean"]})", R"("false")", "false"},
        // A scalar type name ends the rules: "properties" is not tried.
        {R"({"type": "string", "properties": {"a": {"type": "integer"}}})", R"({"a": "1"})",
         R"({"a":"1"})"},
        {R"({"type": "integer"})", "true", "true"},
        {R"({"type": "null"})", R"(" null ")", "null"},
        {R"({"type": "null"})", R"("nil")", R"("nil")"},
        // An odd "type" value falls through to "properties" and "items".
        {R"({"type": 5, "properties": {"a": {"type": "integer"}}})", R"({"a": "1"})", R"({"a":1})"},
        {R"({"items": {"type": "boolean"}})", R"(["true", "x"])", R"([true,"x"])"},
        // Array-valued "items" coerces nothing.
        {R"({"type": "array", "items": [{"type": "integer"}]})", R"(["1"])", R"(["1"])"},
        {R"({"type": "object", "properties": 3})", R"({"a": "1"})", R"({"a":"1"})"},
        {"true", R"("1")", R"("1")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_json_text(coerce_arguments(json(c.schema), json(c.value))), c.expected)
            << c.schema;
}

TEST(CoerceArguments, TypeListCopiesTheSchemaPerName) {
    // The 7 is not a type name and is skipped, so three entries give two alternatives. "type"
    // keeps its place between the other keywords, which the exact texts below check.
    const Json schema =
        json(R"({"minimum": 1, "type": ["integer", 7, "null"], "description": "n"})");
    const std::vector<Json> alternatives = coerce_type_list(schema, schema["type"]);
    // ASSERT ends the test here on a wrong size, since the next lines index into the vector.
    ASSERT_EQ(alternatives.size(), 2u);
    EXPECT_EQ(to_json_text(alternatives[0]), R"({"minimum":1,"type":"integer","description":"n"})");
    EXPECT_EQ(to_json_text(alternatives[1]), R"({"minimum":1,"type":"null","description":"n"})");
}

TEST(ValidateArguments, SchemasThatCannotCompileAcceptAnything) {
    // The references to "#" and the pair a and b lead back to themselves without moving into a
    // smaller part of the value, so following them would never end. The others have an unknown
    // type name, a broken pattern, a target that cannot be resolved or a keyword value of the
    // wrong kind.
    const char* schemas[] = {
        R"({"type": "strnig"})",
        R"({"pattern": "(unclosed"})",
        R"({"properties": {"a": {"$ref": "https://example.com/remote.json"}}})",
        R"({"$ref": "#/definitions/missing"})",
        R"({"$ref": "#"})",
        R"({"definitions": {"a": {"allOf": [{"$ref": "#/definitions/b"}]}, "b": {"not": {"$ref": "#/definitions/a"}}},
            "$ref": "#/definitions/a"})",
        R"({"minLength": -1})",
        R"({"required": "a"})",
        R"({"properties": {"a": 5}})",
        "3",
    };
    // The value has a member "a", so the schemas placed under "properties" would apply to it if
    // they compiled.
    for (const char* schema : schemas)
        EXPECT_EQ(validate_arguments(json(schema), json(R"({"a": 1})")), std::nullopt) << schema;
}

TEST(ValidateArguments, ErrorsAreJoinedInSchemaOrder) {
    // "required" stands before "properties" here, so the missing "content" is reported ahead of
    // the faults in "path" and "mode". The empty schema for "content" accepts any value.
    const Json schema = json(R"({
      "type": "object",
      "required": ["path", "content"],
      "properties": {"path": {"type": "string", "minLength": 1}, "content": {}, "mode": {"enum": ["a", "b"]}},
      "additionalProperties": false
    })");
    // The order comes from the schema, not from the value, and both undeclared members share one
    // message.
    EXPECT_EQ(
        validate_arguments(schema, json(R"({"path": "", "mode": "c", "x": 1, "y": 2})")),
        R"("content" is a required property; "" is shorter than 1 character; "c" is not one of ["a","b"]; )"
        R"(Additional properties are not allowed ("x", "y" were unexpected))");
    EXPECT_EQ(validate_arguments(schema, json(R"({"path": "p", "content": "c"})")), std::nullopt);
}

TEST(ValidateArguments, PatternsUseLookAround) {
    // The raw string passes \\d on to JSON, which reads it as \d. The pattern asks for a digit, no
    // white space and at least four characters: "abcd" lacks the digit, and "ab 1" has a space.
    const Json schema = json(R"({"type": "string", "pattern": "^(?=.*\\d)(?!.*\\s).{4,}$"})");
    EXPECT_EQ(validate_arguments(schema, Json("abc1")), std::nullopt);
    EXPECT_EQ(validate_arguments(schema, Json("abcd")),
              R"("abcd" does not match "^(?=.*\\d)(?!.*\\s).{4,}$")");
    EXPECT_EQ(validate_arguments(schema, Json("ab 1")),
              R"("ab 1" does not match "^(?=.*\\d)(?!.*\\s).{4,}$")");
    // ECMAScript reading: \u escapes, and $ only at the very end.
    EXPECT_EQ(validate_arguments(json(R"({"pattern": "^\\u0041+$"})"), Json("AA")), std::nullopt);
    // In Perl-style matching $ also matches before a final newline, which would let "a\n" pass.
    // Only the presence of a message is checked, not its wording.
    EXPECT_NE(validate_arguments(json(R"({"pattern": "^a$"})"), Json("a\n")), std::nullopt);
}

TEST(ValidateArguments, LongStringsAgainstPatternsEndInBoundedWork) {
    const std::string long_text(200 * 1024, 'a');
    // A plain pattern over 200 kB is simply checked.
    EXPECT_EQ(validate_arguments(json(R"({"pattern": "^a+$"})"), Json(long_text)), std::nullopt);
    // The value has 204,801 characters, under the maxLength, so only the pattern fails. The
    // message quotes just the opening quote mark and 79 characters, 80 in all, then three dots.
    EXPECT_EQ(validate_arguments(json(R"({"pattern": "^[a-z]*$", "maxLength": 300000})"),
                                 Json(long_text + "!")),
              R"(")" + std::string(79, 'a') + R"(... does not match "^[a-z]*$")");
    // Nested quantifiers backtrack without end on a near miss: the limit stops them.
    EXPECT_EQ(validate_arguments(json(R"({"pattern": "^(a+)+$"})"), Json(long_text + "!")),
              "pattern too complex: ^(a+)+$");
    // One backtracking point per character: too deep for the limits.
    EXPECT_EQ(
        validate_arguments(json(R"({"pattern": "^(a|b)*$"})"), Json(std::string(2'000'000, 'a'))),
        "pattern too complex: ^(a|b)*$");
}

TEST(ValidateArguments, AToComplexPatternFailsWhereverItSits) {
    // A run of 64 letters can be split into non-empty groups in 2^63 ways, and the final "!" makes
    // each of them fail, so this short string is enough to reach the limit.
    const std::string near_miss = std::string(64, 'a') + "!";
    struct Case {
        std::string schema;
        Json value;
        std::string message;
    };
    // In the propertyNames case the complexity message comes after the "required" error although
    // its keyword stands first, so it does not follow schema order. In the last case both items
    // hit the limit, but the message appears once. With patternProperties, the name that could not
    // be matched is not also reported as an additional property.
    const Case cases[] = {
        // Inside "not" a failed match would otherwise turn into a pass.
        {R"({"not": {"pattern": "^(a+)+$"}})", Json(near_miss), "pattern too complex: ^(a+)+$"},
        // Another alternative passing does not hide it.
        {R"({"anyOf": [{"pattern": "^(a+)+$"}, {"type": "string"}]})", Json(near_miss),
         "pattern too complex: ^(a+)+$"},
        {R"({"patternProperties": {"^(a+)+$": {"type": "integer"}}, "additionalProperties": false})",
         Json::object({{near_miss, 1}}), "pattern too complex: ^(a+)+$"},
        {R"({"propertyNames": {"pattern": "^(a+)+$"}, "required": ["x"]})",
         Json::object({{near_miss, 1}}),
         R"("x" is a required property; pattern too complex: ^(a+)+$)"},
        {R"({"items": {"pattern": "^(a+)+$"}})", Json::array({near_miss, near_miss + "!"}),
         "pattern too complex: ^(a+)+$"},
    };
    // The whole message is compared, so an ordinary error added beside the expected text would
    // fail the case too.
    for (const Case& c : cases)
        EXPECT_EQ(validate_arguments(json(c.schema), c.value), c.message) << c.schema;
}

}  // namespace
}  // namespace moxel
