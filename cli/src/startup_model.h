#pragma once
// The model and thinking level that a run starts with, for the run itself and for every report of
// them, so that what is shown is what is in force.
#include <utility>

#include "ai/src/model.h"
#include "cli/src/args.h"
#include "config/src/settings.h"
#include "platform/src/result.h"

namespace moxel {

// The command line's choice over the settings'; the level asked for is fitted to what the model
// supports (a model without reasoning runs with "off").
Result<std::pair<Model, ThinkingLevel>> startup_model_choice(const CliArgs& args,
                                                             const Settings& settings);

}  // namespace moxel
