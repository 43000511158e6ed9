#pragma once
// The common chunk of a chat-completions stream read straight from its text: the first choice's
// delta holds only text fields, its finish reason is a string or absent, and there is no usage.
// Such a chunk, nearly every one of a long answer, needs no JSON tree; anything else (tool calls,
// reasoning details, usage, a repeated key, a syntax error) is left to the general reader.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// The text fields of a delta that the stream reader acts on, each only when it is a non-empty
// string.
struct CompletionsDeltaTexts {
    static constexpr std::array<std::string_view, 3> kReasoningFields = {
        "reasoning_content", "reasoning", "reasoning_text"};
    std::optional<std::string> content;
    std::optional<std::string> refusal;
    std::array<std::optional<std::string>, 3> reasoning;  // in the order of kReasoningFields
};

struct SimpleCompletionsChunk {
    std::optional<std::string> model;            // a non-empty string
    std::optional<CompletionsDeltaTexts> delta;  // the first choice's delta, when an object
    std::optional<std::string> finish_reason;    // the first choice's, when a string
};

// Nothing when the payload is not of that shape: the caller then parses it as a whole.
std::optional<SimpleCompletionsChunk> scan_simple_completions_chunk(std::string_view payload);

}  // namespace moxel
