/*
 * Settles model and thinking level here, the command line before the settings, but passes both
 * providers on for resolve_model_choice to weigh.
 */
#include "cli/src/startup_model.h"

#include "ai/src/resolve_model.h"

namespace moxel {

Result<std::pair<Model, ThinkingLevel>> startup_model_choice(const CliArgs& args,
                                                             const Settings& settings) {
    return resolve_model_choice(args.provider, settings.defaultProvider,
                                args.model ? args.model : settings.defaultModel,
                                args.thinking ? args.thinking : settings.defaultThinkingLevel);
}

}  // namespace moxel
