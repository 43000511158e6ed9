#pragma once
// Changing the model and the thinking level from keys, commands and selectors.
#include <string_view>

#include "ai/src/model.h"
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/selector.h"

namespace moxel {

void cycle_model(InteractiveApp& app, bool forward);
void set_model_by_pattern(InteractiveApp& app, std::string_view pattern);
void set_thinking_level(InteractiveApp& app, ThinkingLevel level);
SelectorState open_model_selector(const InteractiveApp& app);

}  // namespace moxel
