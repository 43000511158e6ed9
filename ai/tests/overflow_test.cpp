/*
 * Checks how is_context_overflow judges a finished message against a context window, here 100
 * tokens. A message that ended in an error is judged by its text, and other messages by their
 * token usage together with the stop reason.
 */
#include "ai/src/overflow.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

AssistantMessage failed(std::string text) {
    AssistantMessage m;
    m.stop_reason = StopReason::Error;
    m.error_message = std::move(text);
    return m;
}

TEST(ContextOverflow, ErrorTexts) {
    // Texts about rate limits or throttling are no overflow, even when they also contain an
    // overflow phrase. An error without a body counts for status 400 and 413 but not for 404 or
    // 500, and a body of "{}" is enough to make a 400 not count. Letter case does not matter, and
    // the "maximum context length is" phrase needs a number after it.
    const std::pair<const char*, bool> cases[] = {
        {"HTTP 400 Bad Request: prompt is too long: 210000 tokens > 200000 maximum", true},
        {"Rate limit reached: too many tokens per minute", false},
        {"Too Many Requests: too many tokens", false},
        {"Throttling error: context_length_exceeded", false},
        {"400 (no body)", true},
        {"   413 Payload (no body)", true},
        {"400 Bad Request", false},
        {"HTTP 400 Bad Request: ", true},
        {"HTTP 413 Payload Too Large: ", true},
        {"OpenAI Responses API error (400 Bad Request): ", true},
        {"OpenAI Responses API error (413 Payload Too Large): ", true},
        {"HTTP 400 Bad Request: {}", false},
        {"HTTP 404 Not Found: ", false},
        {"HTTP 500 Internal Server Error: ", false},
        {"This model's maximum context length is   8192 tokens", true},
        {"maximum context length is large tokens", false},
        {"Input token count 300000 exceeds the maximum", true},
        {"input token count is fine", false},
        {"PROMPT IS TOO LONG", true},
        {"requested 9000 tokens, exceeds maximum context length of 8192 tokens", true},
        {"maximum prompt length is 4096", true},
        {"the input is longer than the model's context length", true},
        {"request too large for model with 8192 context length", true},
        {"prompt too long; exceeded max context length by 100", true},
        {"something else entirely", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_context_overflow(failed(text), 100), expected) << text;
}

TEST(ContextOverflow, UsageRules) {
    AssistantMessage ok;
    ok.stop_reason = StopReason::Stop;
    ok.usage.input = 60;
    ok.usage.cache_read = 40;
    // Cached input counts too: 60 + 40 = 100 just fits, while 61 + 40 = 101 is over.
    EXPECT_FALSE(is_context_overflow(ok, 100));
    ok.usage.input = 61;
    EXPECT_TRUE(is_context_overflow(ok, 100));
    AssistantMessage cut;
    // A message cut off for length counts when it produced no output and its input nearly fills
    // the window: 99 of 100 does, 98 does not, and a single output token rules it out.
    cut.stop_reason = StopReason::Length;
    cut.usage.input = 99;
    EXPECT_TRUE(is_context_overflow(cut, 100));
    cut.usage.output = 1;
    EXPECT_FALSE(is_context_overflow(cut, 100));
    cut.usage.output = 0;
    cut.usage.input = 98;
    EXPECT_FALSE(is_context_overflow(cut, 100));
    // For an error the usage is ignored, even at ten times the window.
    AssistantMessage error_with_usage = failed("boom");
    error_with_usage.usage.input = 1000;
    EXPECT_FALSE(is_context_overflow(error_with_usage, 100));
}

}  // namespace
}  // namespace moxel
