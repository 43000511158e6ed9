#pragma once
// The one writer of settings.json: the model-scope saver of the interactive application.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

// Sets (or, with none, removes) `enabledModels` in the global settings.json, keeping every other
// key and the key order. The file is replaced atomically, mode 0600 in a 0700 folder; a symbolic
// link in its place is written through and stays. A file that exists but cannot be read or is not
// a JSON object is never replaced. The error is the whole text shown to the user,
// "failed to save models: {}".
Status save_enabled_models(const std::filesystem::path& config_folder,
                           const std::optional<std::vector<std::string>>& models);

}  // namespace moxel
