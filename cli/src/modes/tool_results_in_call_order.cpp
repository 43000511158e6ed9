/*
 * Buffers tool results that end out of order and releases them in the order of the calls. start()
 * lays out one empty slot per call, ended() fills a slot and hands on the unbroken run of filled
 * slots from next_, and turn_ended() flushes the rest.
 */
#include "cli/src/modes/tool_results_in_call_order.h"

#include <utility>

namespace moxel {

void ToolResultsInCallOrder::start(const AssistantMessage& answer) {
    clear();
    for (const auto& block : answer.content)
        if (const ToolCall* call = block.as_tool_call()) calls_.push_back(call->id);
    results_.resize(calls_.size());
}

void ToolResultsInCallOrder::clear() {
    calls_.clear();
    results_.clear();
    next_ = 0;
}

std::vector<Message> ToolResultsInCallOrder::ended(std::optional<std::size_t> position,
                                                   std::string_view call_id, Message result) {
    std::optional<std::size_t> slot;
    if (position && *position < calls_.size() && calls_[*position] == call_id) {
        // A slot already filled or handed on drops the result, rather than passing it to another
        // call with the same id.
        if (*position >= next_ && !results_[*position]) slot = position;
    } else {
        for (std::size_t at = next_; at < calls_.size() && !slot; ++at)
            if (calls_[at] == call_id && !results_[at]) slot = at;
    }
    if (slot) results_[*slot] = std::move(result);
    std::vector<Message> ready;
    // With calls a, b, c and b ended first, nothing is returned; when a ends, a and b come out
    // together and next_ becomes 2.
    for (; next_ < results_.size() && results_[next_]; ++next_) {
        ready.push_back(std::move(*results_[next_]));
        results_[next_].reset();
    }
    return ready;
}

std::vector<Message> ToolResultsInCallOrder::turn_ended(
    const std::vector<ToolResultMessage>& results) {
    // The turn's results are its calls' results in call order: the first next_ are handed on.
    std::vector<Message> ready;
    for (std::size_t at = next_; at < results.size(); ++at) ready.emplace_back(results[at]);
    clear();
    return ready;
}

}  // namespace moxel
