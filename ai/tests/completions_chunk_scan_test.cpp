#include "ai/src/providers/completions_chunk_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace moxel {
namespace {

// The chunk as "model|content|refusal|reasoning fields|finish", "-" for an absent field, or
// "general" when the general reader must take it.
std::string summary(std::string_view payload) {
    auto chunk = scan_simple_completions_chunk(payload);
    if (!chunk) return "general";
    auto field = [](const std::optional<std::string>& value) {
        return value ? *value : std::string("-");
    };
    std::string text = field(chunk->model) + "|";
    if (!chunk->delta) {
        text += "no delta";
    } else {
        text += field(chunk->delta->content) + "|" + field(chunk->delta->refusal) + "|";
        for (const auto& reasoning : chunk->delta->reasoning) text += field(reasoning) + ",";
    }
    return text + "|" + field(chunk->finish_reason);
}

TEST(CompletionsChunkScan, ReadsTheCommonShapeAndLeavesTheRest) {
    struct Case {
        const char* payload;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"choices":[{"index":0,"delta":{"content":"hi \"x\" \u00e9"}}]})",
         "-|hi \"x\" \xC3\xA9|-|-,-,-,|-"},
        {R"({"id":"c1","model":"m-2","choices":[{"delta":{"role":"assistant","content":""},"finish_reason":null,"logprobs":null}],"usage":null})",
         "m-2|-|-|-,-,-,|-"},
        {R"({"choices":[{"delta":{"reasoning":"think","content":7}}]})", "-|-|-|-,think,-,|-"},
        {R"({"choices":[{"delta":{},"finish_reason":"stop"},{"delta":{"content":"second choice"}}]})",
         "-|-|-|-,-,-,|stop"},
        {R"({"choices":[{"delta":"text"}]})", "-|no delta|-"},
        {R"({"choices":[]})", "-|no delta|-"},
        {R"({"choices":{"delta":{"content":"x"}}})", "-|no delta|-"},
        {R"({"choices":[{"delta":{"tool_calls":null,"refusal":"no"}}]})", "-|-|no|-,-,-,|-"},
        // Keys spelled with escapes, unknown keys of any spelling, members in another order.
        {R"({"ch\u006fices":[{"delta":{"con\u0074ent":"escaped keys"}}]})",
         "-|escaped keys|-|-,-,-,|-"},
        {R"({"caf\u00e9":1,"é":{"content":"not a delta"},"choices":[{"finish_reason":"length","delta":{"reasoning_text":"r"},"index":0}],"model":"m"})",
         "m|-|-|-,-,r,|length"},
        // Left to the general reader.
        {R"({"choices":[{"delta":{"tool_calls":[{"index":0}]}}]})", "general"},
        {R"({"choices":[{"delta":{"reasoning_details":[]}}]})", "general"},
        {R"({"choices":[],"usage":{"prompt_tokens":3}})", "general"},
        {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", "general"},
        {R"({"model":"a","model":"b"})", "general"},
        {R"({"choices":[{"delta":{"content":"a","c\u006fntent":"b"}}]})", "general"},
        {R"({"choices":[{"delta":{"content":"a"}}]} x)", "general"},
        {R"({"choices":[{"delta":{"content":"\ud800"}}]})", "general"},
        {R"([1])", "general"},
        {"", "general"},
    };
    for (const Case& c : cases) EXPECT_EQ(summary(c.payload), c.expected) << c.payload;
}

}  // namespace
}  // namespace moxel
