#pragma once
// Which session a run records into: new, the newest, a named one, a fork, or none.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/src/args.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

// A "/" or a ".jsonl" ending makes a path (kept when something exists there); anything else is
// searched in the names of the working folder's session files, newest first.
std::optional<std::filesystem::path> resolve_session_arg(const std::filesystem::path& base_dir,
                                                         const std::filesystem::path& cwd,
                                                         const std::string& arg);

// The session of a print or JSON run; messages about the choice go to stderr. A session the user
// named that cannot be opened fails the run ("cannot open session: {}").
Result<std::optional<SessionFile>> choose_session(const CliArgs& args,
                                                  const std::filesystem::path& config_folder,
                                                  const std::filesystem::path& cwd);

}  // namespace moxel
