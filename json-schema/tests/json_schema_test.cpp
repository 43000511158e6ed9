/*
 * Pins down the validator's visible behaviour with small schemas written as JSON text: the exact
 * wording of its messages, number comparison, the choice of draft, references and the depth limit.
 * Most of these tests go through one helper that compiles a schema and returns the errors for a
 * value, where an empty list means valid. The format checks and URI functions beneath the
 * validator are tested directly, with tables of inputs and expected results. The tests share no
 * state and can run in any order.
 */
#include "json-schema/src/json_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json-schema/src/json_schema_format.h"
#include "json-schema/src/uri_reference.h"

namespace moxel {
namespace {

Json json(std::string_view text) { return Json::parse(text); }

// A schema that fails to compile yields an empty list, which looks like a valid value. The
// recorded failure keeps a test that expects no errors from passing by mistake.
std::vector<std::string> errors_of(std::string_view schema, const Json& value,
                                   JsonSchemaDraft draft = JsonSchemaDraft::Draft7) {
    auto compiled = JsonSchema::compile(json(schema), draft);
    if (!compiled) {
        ADD_FAILURE() << schema << " does not compile: " << compiled.error();
        return {};
    }
    return compiled->validate(value);
}

// Each value breaks its schema in one way, and the whole list is compared, so a second message
// fails the case just as a wrong one does. The texts are user-visible wording: changing a message
// in the validator means changing it here.
TEST(JsonSchema, MessagePerKeyword) {
    struct Case {
        const char* schema;
        const char* value;
        const char* message;
    };
    // Values appear in messages as JSON text, which is why strings keep their quotes and the
    // pattern keeps its doubled backslash. Counts choose singular or plural, as in "1 item" and "3
    // items". Lengths count characters, not bytes. The two objects in the uniqueItems case are
    // equal although their keys are in a different order and one has 1.0 for 1. The if cases
    // report the error of the chosen branch, not of the condition: 1 is an integer, so "then"
    // applies and asks for at least 5.
    const Case cases[] = {
        {R"({"type": "integer"})", "1.5", R"(1.5 is not of type "integer")"},
        {R"({"type": ["string", "null"]})", "{}", R"({} is not of types "string", "null")"},
        {R"({"enum": [1, "a"]})", "2", R"(2 is not one of [1,"a"])"},
        {R"({"const": {"a": [1]}})", "2", R"({"a":[1]} was expected)"},
        {R"({"multipleOf": 3})", "10", "10 is not a multiple of 3"},
        {R"({"maximum": 3})", "3.5", "3.5 is greater than the maximum of 3"},
        {R"({"exclusiveMaximum": 3})", "3", "3 is greater than or equal to the maximum of 3"},
        {R"({"minimum": 3})", "-1", "-1 is less than the minimum of 3"},
        {R"({"exclusiveMinimum": 3})", "3.0", "3.0 is less than or equal to the minimum of 3"},
        {R"({"maxLength": 2})", R"("h\u00e9\u00e9!")", R"("héé!" is longer than 2 characters)"},
        {R"({"minLength": 1})", R"("")", R"("" is shorter than 1 character)"},
        {R"({"pattern": "^\\d+$"})", R"("12a")", R"("12a" does not match "^\\d+$")"},
        {R"({"format": "date"})", R"("2023-02-29")", R"("2023-02-29" is not a "date")"},
        {R"({"maxItems": 1})", "[1,2]", "[1,2] has more than 1 item"},
        {R"({"minItems": 3})", "[1,2]", "[1,2] has fewer than 3 items"},
        {R"({"uniqueItems": true})", R"([{"a":1,"b":2},{"b":2,"a":1.0}])",
         R"([{"a":1,"b":2},{"b":2,"a":1.0}] has non-unique elements)"},
        {R"({"contains": {"type": "string"}})", "[1]",
         "None of [1] are valid under the given schema"},
        {R"({"items": [{}], "additionalItems": false})", "[1,2,3]",
         "Additional items are not allowed (2, 3 were unexpected)"},
        {R"({"maxProperties": 1})", R"({"a":1,"b":2})",
         R"({"a":1,"b":2} has more than 1 property)"},
        {R"({"minProperties": 2})", R"({"a":1})", R"({"a":1} has fewer than 2 properties)"},
        {R"({"required": ["a"]})", "{}", R"("a" is a required property)"},
        {R"({"additionalProperties": false})", R"({"a":1})",
         R"(Additional properties are not allowed ("a" was unexpected))"},
        {R"({"dependencies": {"a": ["b"]}})", R"({"a":1})", R"("b" is a dependency of "a")"},
        {R"({"propertyNames": {"maxLength": 1}})", R"({"ab":1})",
         R"("ab" is longer than 1 character)"},
        {R"({"anyOf": [{"type": "string"}, {"type": "null"}]})", "1",
         "1 is not valid under any of the given schemas"},
        {R"({"oneOf": [{"type": "integer"}, {"minimum": 0}]})", "1",
         "1 is valid under more than one of the given schemas"},
        {R"({"not": {"type": "integer"}})", "1",
         R"(1 should not be valid under {"type":"integer"})"},
        {R"({"if": {"type": "integer"}, "then": {"minimum": 5}, "else": {"type": "string"}})", "1",
         "1 is less than the minimum of 5"},
        {R"({"if": {"type": "integer"}, "then": {"minimum": 5}, "else": {"type": "string"}})",
         "true", R"(true is not of type "string")"},
        {R"({"properties": {"a": false}})", R"({"a":[1]})", "False schema does not allow [1]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errors_of(c.schema, json(c.value)), std::vector<std::string>{c.message})
            << c.schema;
    }
}

// Messages quote only the start of a long value, followed by three dots. The array's closing
// bracket is lost in the cut, while the rest of the sentence stays whole.
TEST(JsonSchema, LongValuesAreCutInMessages) {
    std::vector<int> many(100, 7);
    auto errors = errors_of(R"({"maxItems": 1})", Json(many));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0],
        "[" +
            std::string(
                "7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7") +
            "... has more than 1 item");
    // A cut never splits a character.
    errors = errors_of(R"({"maxLength": 1})", Json(std::string(3000, 'x') + "\xE2\x82\xAC"));
    ASSERT_EQ(errors.size(), 1u);
    // The euro sign takes three bytes in UTF-8, so a cut at a fixed number of bytes can fall
    // inside one.
    const std::string euros = [] {
        std::string text;
        for (int i = 0; i < 100; ++i) text += "\xE2\x82\xAC";
        return text;
    }();
    errors = errors_of(R"({"maxLength": 1})", Json(euros));
    ASSERT_EQ(errors.size(), 1u);
    // The 78 bytes are 26 whole euro signs, which makes 79 bytes with the opening quote; a 27th
    // sign would bring it to 82. The closing quote is cut off as well.
    EXPECT_EQ(errors[0], "\"" + euros.substr(0, 78) + "... is longer than 1 character");
}

// These values go wrong when everything is converted to double first, or when numbers are compared
// by how they are written instead of by value.
TEST(JsonSchema, NumbersCompareExactly) {
    struct Case {
        const char* schema;
        const char* value;
        bool valid;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. The largest unsigned 64-bit number
    // and the one below it round to the same double, so a comparison in floating point would let
    // the smaller pass the minimum. 0.01 has no exact binary form, yet 19.99 must count as 1999
    // steps of it and 19.991 must not. Dividing 1e300 by 1e-300 overflows a double. -2^63 leaves a
    // remainder of 1 in size when divided by 7, while 2^64 - 1 is divisible by 3. Numbers equal in
    // value are equal, so 0 and -0.0 are duplicates, but true is never 1.
    const Case cases[] = {
        {R"({"maximum": 9007199254740993})", "9007199254740993", true},
        {R"({"maximum": 9007199254740993})", "9007199254740994", false},
        {R"({"minimum": 18446744073709551615})", "18446744073709551614", false},
        {R"({"maximum": -9223372036854775808})", "-9223372036854775807", false},
        {R"({"maximum": 1.5})", "1", true},
        {R"({"multipleOf": 0.01})", "19.99", true},
        {R"({"multipleOf": 0.01})", "19.991", false},
        {R"({"multipleOf": 0.0001})", "0.0075", true},
        {R"({"multipleOf": 7})", "-9223372036854775808", false},
        {R"({"multipleOf": 2})", "-9223372036854775808", true},
        {R"({"multipleOf": 3})", "18446744073709551615", true},
        {R"({"multipleOf": 2})", "4.0", true},
        {R"({"multipleOf": 1e-300})", "1e300", false},
        {R"({"type": "integer"})", "1e300", true},
        {R"({"type": "integer"})", "-0.0", true},
        {R"({"enum": [1]})", "1.0", true},
        {R"({"enum": [true]})", "1", false},
        {R"({"const": {"a": 1, "b": [2]}})", R"({"b": [2.0], "a": 1})", true},
        {R"({"uniqueItems": true})", "[1, true, \"1\", [1], {\"a\": 1}]", true},
        {R"({"uniqueItems": true})", "[0, -0.0]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errors_of(c.schema, json(c.value)).empty(), c.valid)
            << c.schema << " " << c.value;
}

TEST(JsonSchema, TheRootSchemaKeywordPicksTheDraft) {
    // Draft 4: exclusiveMaximum is a flag on maximum; in draft 7 the same schema is malformed.
    const char* draft4 =
        R"({"$schema": "http://json-schema.org/draft-04/schema#", "maximum": 5, "exclusiveMaximum": true})";
    // No draft is passed here, so the result can only come from the "$schema" keyword.
    auto compiled = JsonSchema::compile(json(draft4));
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(compiled->draft(), JsonSchemaDraft::Draft4);
    // The value equals the maximum, the one point where the flag makes a difference.
    EXPECT_EQ(compiled->validate(Json(5)),
              std::vector<std::string>{"5 is greater than or equal to the maximum of 5"});
    EXPECT_FALSE(
        JsonSchema::compile(json(R"({"maximum": 5, "exclusiveMaximum": true})")).has_value());
    // Keywords a draft does not know are annotations there.
    EXPECT_TRUE(errors_of(R"({"const": 1, "if": {"type": "integer"}, "then": false})", Json(2),
                          JsonSchemaDraft::Draft4)
                    .empty());
    // Draft 6 already knows "const", so this schema leaves it out and tests only "if" and "then".
    // Were they applied, the false schema would reject 2.
    EXPECT_TRUE(
        errors_of(R"({"if": {"type": "integer"}, "then": false})", Json(2), JsonSchemaDraft::Draft6)
            .empty());
    // Later drafts are read by draft 7's rules; their "$defs" are found.
    const char* later = R"({"$schema": "https://json-schema.org/draft/2020-12/schema",
        "$defs": {"n": {"type": "integer"}}, "properties": {"a": {"$ref": "#/$defs/n"}}})";
    EXPECT_EQ(errors_of(later, json(R"({"a": "x"})")),
              std::vector<std::string>{R"("x" is not of type "integer")"});
}

TEST(JsonSchema, ReferencesByIdentifierAndPointer) {
    const char* schema = R"({
      "$id": "http://example.com/root.json",
      "definitions": {
        "A": {"$id": "#foo", "type": "integer"},
        "B": {"$id": "other.json", "definitions": {"X": {"$id": "#bar", "type": "string"}}},
        "C": {"$id": "t/inner.json", "items": {"$ref": "sibling.json"}},
        "D": {"$id": "http://example.com/t/sibling.json", "type": "boolean"}
      },
      "properties": {
        "a": {"$ref": "#foo"},
        "b": {"$ref": "other.json#bar"},
        "c": {"$ref": "t/inner.json"},
        "d": {"$ref": "#/definitions/B/definitions/X"},
        "e": {"$ref": "http://example.com/root.json#/definitions/A", "type": "string"}
      }
    })";
    // Property "e" also has "type": "string" beside its reference. The number 2 is accepted, which
    // shows that keywords next to "$ref" are ignored.
    EXPECT_TRUE(
        errors_of(schema, json(R"({"a": 1, "b": "s", "c": [true], "d": "s", "e": 2})")).empty());
    // The order of the messages is part of the check: they follow the properties from "a" to "e".
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(
        errors_of(schema, json(R"({"a": "1", "b": 2, "c": [1], "d": 3, "e": "2"})")),
        (std::vector<std::string>{R"("1" is not of type "integer")", R"(2 is not of type "string")",
                                  R"(1 is not of type "boolean")", R"(3 is not of type "string")",
                                  R"("2" is not of type "integer")"}));
}

TEST(JsonSchema, RecursionThroughTheValueStopsAtADepth) {
    // A recursive schema over a value nested deeper than any tool argument should be.
    Json value = Json::array();
    // Each pass wraps the value in one more array, so the innermost empty array ends up below 1000
    // others.
    for (int i = 0; i < 1000; ++i) value = Json::array({std::move(value)});
    // A single error must come back, not one for each level that was left on the way out. The
    // shallow value below shows that the same recursive schema is accepted when the nesting is
    // small.
    EXPECT_EQ(errors_of(R"({"items": {"$ref": "#"}})", value),
              std::vector<std::string>{"value nested too deeply to validate"});
    Json shallow = json("[[[[]]]]");
    EXPECT_TRUE(errors_of(R"({"items": {"$ref": "#"}})", shallow).empty());
}

TEST(JsonSchema, ValidationIsSharedSafely) {
    auto compiled = JsonSchema::compile(json(R"({"properties": {"a": {"pattern": "^x+$"}}})"));
    ASSERT_TRUE(compiled.has_value());
    const JsonSchema copy = *compiled;
    compiled = JsonSchema::compile(json("{}"));  // the copy keeps its own schema alive
    // The message has to come from the first schema's pattern, although the variable it was copied
    // from now holds a schema that accepts everything.
    EXPECT_EQ(copy.validate(json(R"({"a": "y"})")),
              std::vector<std::string>{R"("y" does not match "^x+$")"});
}

// Each row is one format name, one text and whether the text matches. Rejected texts mostly differ
// from a good one in a single detail, so a failure points at one rule.
TEST(JsonSchemaFormat, Table) {
    struct Case {
        const char* format;
        const char* text;
        bool valid;
    };
    // 2024 is a leap year and 2023 is not, hence the two results for 29 February. Second 60 is
    // allowed as a leap second, and a time needs an offset or Z. An IPv4 part may not start with a
    // surplus zero, and an IPv6 address may not carry a zone such as "%eth0". "a:b:c" is a valid
    // reference because it reads as scheme "a" with path "b:c". In a JSON pointer "~1" stands for
    // a slash and "~0" for a tilde.
    const Case cases[] = {
        {"date", "2024-02-29", true},
        {"date", "2023-02-29", false},
        {"date", "2023-04-31", false},
        {"date", "2023-13-01", false},
        {"date", "2023-1-01", false},
        {"time", "23:59:60Z", true},
        {"time", "12:00:00.5+05:30", true},
        {"time", "12:00:00", false},
        {"time", "24:00:00Z", false},
        {"time", "12:00:00.Z", false},
        {"date-time", "2024-01-01T00:00:00z", true},
        {"date-time", "2024-01-01 00:00:00Z", false},
        {"email", "a.b+c@example.com", true},
        {"email", "\"odd person\"@example.com", true},
        {"email", "a@[127.0.0.1]", true},
        {"email", ".a@example.com", false},
        {"email", "a..b@example.com", false},
        {"email", "a@b@c", false},
        {"email", "a@", false},
        {"hostname", "a-b.c", true},
        {"hostname", "a.-b", false},
        {"hostname", "a..b", false},
        {"ipv4", "0.0.0.0", true},
        {"ipv4", "01.2.3.4", false},
        {"ipv4", "1.2.3.4 ", false},
        {"ipv4", "1.2.3", false},
        {"ipv6", "::ffff:1.2.3.4", true},
        {"ipv6", "fe80::1%eth0", false},
        {"uri", "urn:isbn:0451450523", true},
        {"uri", "http://[::1]:8080/a?b#c", true},
        {"uri", "http://a/%zz", false},
        {"uri", "1http://a", false},
        {"uri-reference", "../a?b#c", true},
        {"uri-reference", "", true},
        {"uri-reference", "a b", false},
        {"uri-reference", "a:b:c", true},
        {"json-pointer", "/a~1b/~0", true},
        {"json-pointer", "a", false},
        {"relative-json-pointer", "0", true},
        {"relative-json-pointer", "01", false},
        {"relative-json-pointer", "1#", true},
        {"regex", "^(?<=a)b$", true},
        {"regex", "(", false},
        {"uuid", "anything at all", true},  // not a checked format
    };
    for (const Case& c : cases)
        EXPECT_EQ(matches_format(c.format, c.text), c.valid) << c.format << " " << c.text;
    // A format that is not checked matches any text, so matches_format alone cannot tell an
    // accepted text from an ignored format; this function can.
    EXPECT_TRUE(is_checked_format("date-time"));
    EXPECT_FALSE(is_checked_format("iri"));
}

TEST(UriReference, ResolvesAsRfc3986Says) {
    // The base splits into scheme "http", authority "a", path "/b/c/d;p" and query "q"; the
    // semicolon is an ordinary path character.
    const std::string base = "http://a/b/c/d;p?q";
    // "../g" is merged to "/b/c/../g" and reduced to "/b/g". "../../../g" has one step more than
    // the base has folders and stops at the root. In "g;x=1/../y" the whole segment "g;x=1" is
    // dropped, parameter included. "?y" keeps the path and replaces the query, while "#s" keeps
    // both.
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(resolve_uri_reference(base, reference), expected) << reference;
    // With an empty base no part can be inherited, so the reference comes back unchanged.
    EXPECT_EQ(resolve_uri_reference("", "#/definitions/a"), "#/definitions/a");
    EXPECT_EQ(resolve_uri_reference("", "node"), "node");
    // %25 and %2F are decoded. "%zz" has no hex digits and "%4" is one digit short, so both stay
    // as they are.
    EXPECT_EQ(percent_decode("a%25b%2Fc%zz%4"), "a%b/c%zz%4");
}

}  // namespace
}  // namespace moxel
