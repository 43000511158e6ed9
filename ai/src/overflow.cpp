/*
 * Decides whether an answer shows that the request did not fit the model's context window. For an
 * error it searches the lower-cased error text for known wordings, after ruling out rate limits;
 * for other endings it compares the token counts with the window. The phrase helpers also check
 * that a number follows, which tells a stated limit from a passing mention.
 */
#include "ai/src/overflow.h"

#include "ai/src/providers/openai_responses.h"
#include "ai/src/providers/provider_request.h"
#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

// Entries must be in lower case, because they are searched for in a lower-cased message.
constexpr std::string_view kOverflowPhrases[] = {
    "prompt is too long",
    "request_too_large",
    "input is too long for requested model",
    "exceeds the context window",
    "input token count",
    "reduce the length of the messages",
    "exceeds the limit of",
    "exceeds the available context size",
    "greater than the context length",
    "context window exceeds limit",
    "exceeded model token limit",
    "model_context_window_exceeded",
    "context_length_exceeded",
    "context length exceeded",
    "too many tokens",
    "token limit exceeded",
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Leading Unicode white space removed.
std::string_view trim_start(std::string_view text) {
    std::string_view trimmed = trim_unicode_space(text);
    // Returns before the subtraction below, which needs a trimmed view that points into text.
    if (trimmed.empty()) return {};
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Some servers answer an overflow with an empty 400 or 413: the clients then say only the status
// ("HTTP 413 Payload Too Large: ").
bool empty_400_or_413(std::string_view t) {
    const std::string_view text = trim_unicode_space(t);
    for (int status : {400, 413}) {
        for (const std::string& empty :
             {default_http_error_text(status, ""), responses_http_error_text(status, "")}) {
            if (text == trim_unicode_space(to_lower_full(empty))) return true;
        }
    }
    return false;
}

bool overflow_by_text(std::string_view m, std::string_view t) {
    // Must come before the phrases: "rate limit: too many tokens" contains an overflow phrase but
    // is about throttling. Here m is the whole lower-cased message and t the same without leading
    // space, for tests on how it starts.
    if (t.starts_with("throttling error:") || t.starts_with("service unavailable:") ||
        contains(m, "rate limit") || contains(m, "too many requests"))
        return false;
    for (std::string_view phrase : kOverflowPhrases) {
        if (!contains(m, phrase)) continue;
        // These words alone are too general, so the message must also say that a maximum was
        // exceeded.
        if (phrase == "input token count" && !contains(m, "exceeds the maximum")) continue;
        return true;
    }
    if (contains(m, "exceeds") && phrase_then_digits(m, "maximum context length of") &&
        contains(m, "token"))
        return true;
    if (phrase_then_digits(m, "maximum prompt length is")) return true;
    if (phrase_then_digits_and_token(m, "maximum context length is")) return true;
    if (contains(m, "exceeds") &&
        phrase_then_digits_and_token(m, "maximum allowed input length of"))
        return true;
    if (contains(m, "is longer than the model") && contains(m, "context length")) return true;
    if (phrase_then_digits(m, "too large for model with") && contains(m, "context length"))
        return true;
    if (contains(m, "prompt too long") &&
        (contains(m, "exceeded max context length") || contains(m, "exceeded context length")))
        return true;
    if ((t.starts_with("400") || t.starts_with("413")) && contains(t, "(no body)")) return true;
    return empty_400_or_413(t);
}

}  // namespace

bool phrase_then_digits(std::string_view text, std::string_view phrase) {
    // Goes on to later occurrences when one has no digit after it: "limit is unknown, limit is
    // 8192" matches "limit is" at the second. White space before the digit is optional.
    for (std::size_t at = text.find(phrase); at != std::string_view::npos;
         at = text.find(phrase, at + phrase.size())) {
        std::string_view rest = trim_start(text.substr(at + phrase.size()));
        if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') return true;
    }
    return false;
}

bool phrase_then_digits_and_token(std::string_view text, std::string_view phrase) {
    // The word may stand anywhere in the text, even before the phrase.
    return phrase_then_digits(text, phrase) && contains(text, "token");
}

bool is_context_overflow(const AssistantMessage& message, std::uint64_t context_window) {
    if (message.stop_reason == StopReason::Error && message.error_message) {
        std::string m = to_lower_full(*message.error_message);
        if (overflow_by_text(m, trim_start(m))) return true;
    }
    // Reached also by errors whose text did not match; these end in false. With a window of
    // 200000, a normal stop counts from 200001 input tokens, and a length stop from 198000, but
    // only if nothing was put out.
    const std::uint64_t input = message.usage.input + message.usage.cache_read;
    if (message.stop_reason == StopReason::Stop) return input > context_window;
    if (message.stop_reason == StopReason::Length)
        return message.usage.output == 0 &&
               static_cast<double>(input) >= 0.99 * static_cast<double>(context_window);
    return false;
}

}  // namespace moxel
