#include "cli/src/modes/interactive/slash_command.h"

namespace moxel {

void run_app_command(InteractiveApp& /*app*/, KeyTargets& /*targets*/,
                     const SlashCommand& /*command*/) {}

}  // namespace moxel
