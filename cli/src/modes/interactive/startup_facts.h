#pragma once
// What the start-up worked out once and the interactive operations read again: where the app
// runs, where its configuration and sessions live, and the keys and templates it was given.
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/src/modes/setup.h"

namespace moxel {

struct StartupFacts {
    std::filesystem::path cwd;
    std::filesystem::path config_folder;
    ApiKeyResolver keys;  // compaction asks with the same keys as the requests
    std::vector<std::filesystem::path> prompt_template_dirs;  // beyond the default folders
    bool no_prompt_templates = false;
    // --session-dir: the base folder of session files instead of the configuration folder.
    std::optional<std::filesystem::path> session_dir;
    bool no_session = false;  // --no-session: new sessions are not recorded either
};

}  // namespace moxel
