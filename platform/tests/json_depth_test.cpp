/*
 * Checks the nesting limit of the JSON readers and the json_too_deep_at scan that finds where a
 * text passes it. Input comes from a helper that repeats brackets to a chosen depth. The readers
 * run through one table, so a limit or message that differs in one of them fails under its name.
 */
#include "platform/src/json_depth.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/src/json.h"
#include "platform/src/json_node.h"

namespace moxel {
namespace {

std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// Every reader takes 512 levels and refuses 513 with the same error, also at 100,000 levels,
// where copying or writing the value would overflow the stack.
TEST(JsonDepth, EveryReaderHasTheSameLimit) {
    using Reader = std::function<Status(std::string_view)>;
    // Drops the parsed value and keeps the error, so readers with different result types fit one
    // signature.
    const auto status_of = [](const auto& result) -> Status {
        if (result) return {};
        return fail(result.error());
    };
    const std::pair<const char*, Reader> readers[] = {
        {"parse_json", [&](std::string_view t) { return status_of(parse_json(t)); }},
        {"parse_json_lenient",
         [&](std::string_view t) { return status_of(parse_json_lenient(t)); }},
        {"parse_json_allowing_duplicates_at",
         [&](std::string_view t) {
             return status_of(parse_json_allowing_duplicates_at(t, {"a"}));
         }},
        {"parse_json_node", [&](std::string_view t) { return status_of(parse_json_node(t)); }},
    };
    // One outer object plus 512 inner ones, each opened by five characters: the 513th brace sits
    // at offset 5 + 511 * 5 = 2560, hence column 2561.
    const std::string objects_513 = "{\"k\":" + nested(512, "{\"a\":", "}") + "0}";
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read(nested(512)));
        EXPECT_EQ(read(nested(513)), fail("recursion limit exceeded at line 1 column 513"));
        EXPECT_EQ(read(nested(100'000)), fail("recursion limit exceeded at line 1 column 513"));
        EXPECT_EQ(read(objects_513), fail("recursion limit exceeded at line 1 column 2561"));
        EXPECT_EQ(read("\n  " + nested(100'000, "[", "]")),
                  fail("recursion limit exceeded at line 2 column 515"));
    }
}

TEST(JsonDepth, BracketsInsideStringsDoNotCount) {
    // The escaped quote leaves the string open, so the bracket after it is still text and the real
    // depth is 1.
    const std::string text = "[\"" + std::string(1000, '[') + "\\\"[\"]";
    EXPECT_EQ(json_too_deep_at(text), std::nullopt);
    EXPECT_TRUE(parse_json(text));
    // The result is a zero-based offset, one less than the column in the error texts.
    EXPECT_EQ(json_too_deep_at(nested(513)), 512u);
    EXPECT_EQ(json_too_deep_at("[\"\\"), std::nullopt);  // a cut escape at the end
}

}  // namespace
}  // namespace moxel
