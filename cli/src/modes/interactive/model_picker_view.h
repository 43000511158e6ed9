#pragma once
// The model picker's own layout (a selector of kind Model): the current model marked, the
// provider beside each model and the display name of the selected one below.
#include <cstddef>
#include <string>
#include <vector>

#include "cli/src/modes/interactive/selector.h"
#include "tui/src/theme.h"

namespace moxel {

std::vector<std::string> model_picker_lines(const SelectorState& state, const Theme& theme,
                                            std::size_t width);

}  // namespace moxel
