// The providers' fast-path event scans against the general JSON reading: for any payload, a
// reader gives the same events and message whether the payload goes through its scan (or the
// whole parse when the scan declines) or is parsed first; and the chat-completions scan, when it
// takes a chunk, finds what the general reader finds in the parsed tree. The first byte picks
// the reader, the rest is the payload.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ai/src/providers/completions_chunk_scan.h"
#include "ai/tests/stream_reading_check.h"
#include "platform/src/json.h"

namespace {

using moxel::Json;
using moxel::testing::ReadWay;

template <class Reader>
void expect_both_ways_alike(const moxel::testing::ReaderCheck<Reader>& check,
                            std::string_view payload) {
    if (moxel::testing::read_events(check, payload, ReadWay::Fast) !=
        moxel::testing::read_events(check, payload, ReadWay::General))
        std::abort();
}

// What the general reader takes from a member: a non-empty string, nothing otherwise.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    const Json* value = moxel::json_member(object, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return value->get<std::string>();
}

bool is_array_member(const Json& object, std::string_view key) {
    const Json* value = moxel::json_member(object, key);
    return value && value->is_array();
}

// The chunk as the general reader of chat completions reads its tree, or nothing when that
// reader would act on more than the scan reports (tool calls, reasoning details, usage).
std::optional<moxel::SimpleCompletionsChunk> simple_chunk_of(const Json& chunk) {
    if (const Json* usage = moxel::json_member(chunk, "usage"); usage && !usage->is_null())
        return std::nullopt;
    moxel::SimpleCompletionsChunk simple;
    simple.model = text_member(chunk, "model");
    const Json* choices = moxel::json_member(chunk, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return simple;
    const Json& choice = choices->front();
    if (const Json* delta = moxel::json_member(choice, "delta"); delta && delta->is_object()) {
        if (is_array_member(*delta, "tool_calls") || is_array_member(*delta, "reasoning_details"))
            return std::nullopt;
        auto& texts = simple.delta.emplace();
        texts.content = text_member(*delta, "content");
        texts.refusal = text_member(*delta, "refusal");
        for (std::size_t i = 0; i < texts.reasoning.size(); ++i)
            texts.reasoning[i] =
                text_member(*delta, moxel::CompletionsDeltaTexts::kReasoningFields[i]);
    }
    if (const Json* reason = moxel::json_member(choice, "finish_reason");
        reason && reason->is_string())
        simple.finish_reason = reason->get<std::string>();
    return simple;
}

bool same_texts(const moxel::CompletionsDeltaTexts& a, const moxel::CompletionsDeltaTexts& b) {
    return a.content == b.content && a.refusal == b.refusal && a.reasoning == b.reasoning;
}

void expect_completions_scan_agrees(std::string_view payload) {
    auto scanned = moxel::scan_simple_completions_chunk(payload);
    if (!scanned) return;  // declined: the general reader takes the payload
    auto tree = moxel::parse_json_lenient(payload);
    if (!tree || !tree->is_object()) std::abort();
    auto general = simple_chunk_of(*tree);
    if (!general) std::abort();
    if (scanned->model != general->model || scanned->finish_reason != general->finish_reason)
        std::abort();
    if (scanned->delta.has_value() != general->delta.has_value()) std::abort();
    if (scanned->delta && !same_texts(*scanned->delta, *general->delta)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            expect_both_ways_alike(moxel::testing::anthropic_reader_check(), payload);
            break;
        case 1:
            expect_both_ways_alike(moxel::testing::responses_reader_check(), payload);
            break;
        case 2:
            expect_both_ways_alike(moxel::testing::google_reader_check(), payload);
            break;
        default:
            expect_completions_scan_agrees(payload);
            break;
    }
    return 0;
}
