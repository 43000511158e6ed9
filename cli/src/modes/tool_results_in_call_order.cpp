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

std::vector<Message> ToolResultsInCallOrder::ended(std::string_view call_id, Message result) {
    for (std::size_t at = next_; at < calls_.size(); ++at) {
        if (calls_[at] != call_id || results_[at]) continue;
        results_[at] = std::move(result);
        break;
    }
    std::vector<Message> ready;
    for (; next_ < results_.size() && results_[next_]; ++next_) {
        ready.push_back(std::move(*results_[next_]));
        results_[next_].reset();
    }
    return ready;
}

bool ToolResultsInCallOrder::handed_on(std::string_view call_id) const {
    for (std::size_t at = 0; at < next_; ++at)
        if (calls_[at] == call_id) return true;
    return false;
}

}  // namespace moxel
