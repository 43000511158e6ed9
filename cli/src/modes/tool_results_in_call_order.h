#pragma once
// The results of one answer's tool calls in the order of the calls, whichever tool ends first: a
// session records a result once the results of the calls before it are recorded. Two calls may
// share an id: a result is placed by its call's position in the answer, the id only where the
// position is unknown.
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
    // A call's result ended, the call at `position` among the answer's calls when known (else the
    // first call with the id that has no result yet): the results that are now next in line, in
    // call order (none while an earlier call still runs). A result of no call of the answer, or
    // one given twice, adds none.
    std::vector<Message> ended(std::optional<std::size_t> position, std::string_view call_id,
                               Message result);
    // The turn ended with `results`, the answer's results in call order (fewer when the run
    // stopped between calls): those not handed on yet, in order, among them the results of tools
    // that sent no end. Nothing is kept after.
    std::vector<Message> turn_ended(const std::vector<ToolResultMessage>& results);

  private:
    std::vector<std::string> calls_;
    std::vector<std::optional<Message>> results_;
    std::size_t next_ = 0;  // the first call whose result is not handed on
};

}  // namespace moxel
