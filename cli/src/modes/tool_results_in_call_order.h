#pragma once
// The results of one answer's tool calls in the order of the calls, whichever tool ends first: a
// session records a result once the results of the calls before it are recorded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message.h"

namespace moxel {

class ToolResultsInCallOrder {
  public:
    // The calls of `answer`; what was kept of an earlier answer is dropped.
    void start(const AssistantMessage& answer);
    void clear();
    // A call's result ended: the results that are now next in line, in call order (none while an
    // earlier call still runs). A result of no call of the answer, or one given twice, adds none.
    std::vector<Message> ended(std::string_view call_id, Message result);
    // Whether `ended` has handed the call's result on.
    bool handed_on(std::string_view call_id) const;

  private:
    std::vector<std::string> calls_;
    std::vector<std::optional<Message>> results_;
    std::size_t next_ = 0;  // the first call whose result is not handed on
};

}  // namespace moxel
