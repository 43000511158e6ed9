#include "ai/src/providers/completions_chunk_scan.h"

#include "ai/src/providers/event_scan.h"

namespace moxel {
namespace {

// A string member kept when it is a non-empty string; any other value is skipped, as the general
// reader ignores it.
Status read_text(JsonScanner& scanner, std::optional<std::string>& out) {
    if (scanner.peek() != '"') return scanner.skip_value();
    std::string text;
    if (auto read = scanner.read_string(text); !read) return read;
    if (!text.empty()) out = std::move(text);
    return {};
}

Status read_delta(JsonScanner& scanner, CompletionsDeltaTexts& delta) {
    bool seen_content = false, seen_refusal = false;
    std::array<bool, 3> seen_reasoning{};
    return scanner.read_object([&](std::string_view key) -> Status {
        if (key == "content") {
            if (auto once = first_time(seen_content); !once) return once;
            return read_text(scanner, delta.content);
        }
        if (key == "refusal") {
            if (auto once = first_time(seen_refusal); !once) return once;
            return read_text(scanner, delta.refusal);
        }
        for (std::size_t i = 0; i < CompletionsDeltaTexts::kReasoningFields.size(); ++i) {
            if (key != CompletionsDeltaTexts::kReasoningFields[i]) continue;
            if (auto once = first_time(seen_reasoning[i]); !once) return once;
            return read_text(scanner, delta.reasoning[i]);
        }
        // Arrays of these carry structure the general reader handles.
        if ((key == "tool_calls" || key == "reasoning_details") && scanner.peek() == '[')
            return outside_fixed_shape();
        return scanner.skip_value();
    });
}

Status read_choice(JsonScanner& scanner, SimpleCompletionsChunk& chunk) {
    bool seen_delta = false, seen_finish = false;
    return scanner.read_object([&](std::string_view key) -> Status {
        if (key == "delta") {
            if (auto once = first_time(seen_delta); !once) return once;
            if (scanner.peek() != '{') return scanner.skip_value();
            return read_delta(scanner, chunk.delta.emplace());
        }
        if (key == "finish_reason") {
            if (auto once = first_time(seen_finish); !once) return once;
            if (scanner.peek() != '"') return scanner.skip_value();
            return scanner.read_string(chunk.finish_reason.emplace());
        }
        return scanner.skip_value();
    });
}

Status read_choices(JsonScanner& scanner, SimpleCompletionsChunk& chunk) {
    if (scanner.peek() != '[') return scanner.skip_value();
    bool first = true;
    return scanner.read_array([&]() -> Status {
        const bool is_first = std::exchange(first, false);
        if (!is_first || scanner.peek() != '{') return scanner.skip_value();
        return read_choice(scanner, chunk);
    });
}

}  // namespace

std::optional<SimpleCompletionsChunk> scan_simple_completions_chunk(std::string_view payload) {
    JsonScanner scanner(payload);
    SimpleCompletionsChunk chunk;
    bool seen_model = false, seen_choices = false, seen_usage = false;
    auto scanned = scanner.read_object([&](std::string_view key) -> Status {
        if (key == "model") {
            if (auto once = first_time(seen_model); !once) return once;
            return read_text(scanner, chunk.model);
        }
        if (key == "choices") {
            if (auto once = first_time(seen_choices); !once) return once;
            return read_choices(scanner, chunk);
        }
        if (key == "usage") {
            if (auto once = first_time(seen_usage); !once) return once;
            if (scanner.peek() != 'n') return outside_fixed_shape();
            return scanner.read_literal("null");
        }
        return scanner.skip_value();
    });
    if (!scanned || !scanner.finish()) return std::nullopt;
    return chunk;
}

}  // namespace moxel
