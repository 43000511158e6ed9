#include "cli/src/modes/interactive/session_operations.h"

namespace moxel {

void fork_session_at(InteractiveApp& /*app*/, KeyTargets& /*targets*/,
                     const std::string& /*entry_id*/, const std::string& /*label*/) {}

}  // namespace moxel
