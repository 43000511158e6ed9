#pragma once
// Which session a run records into: new, the newest, a named one, a fork, or none.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/src/args.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

// A "/" or a ".jsonl" ending makes a path (taken when something exists there); anything else is
// searched in the names of the working folder's session files. Naming nothing is an error ("no
// session matching '{}'"), and so is a search that finds several files ("'{}' matches {}
// sessions: {}"): a script must not go on with another session than it meant.
Result<std::filesystem::path> resolve_session_arg(const std::filesystem::path& base_dir,
                                                  const std::filesystem::path& cwd,
                                                  const std::string& arg);

// The session of a print or JSON run; messages about the choice go to stderr. A --session or
// --fork that names no single session, and a session the user named that cannot be opened,
// fail the run.
Result<std::optional<SessionFile>> choose_session(const CliArgs& args,
                                                  const std::filesystem::path& config_folder,
                                                  const std::filesystem::path& cwd);

// The interactive application's choice: as choose_session, but a search that finds several
// sessions starts a new session, and `note` says why for the application to show.
struct InteractiveSessionChoice {
    std::optional<SessionFile> session;
    std::optional<std::string> note;
};
Result<InteractiveSessionChoice> choose_interactive_session(
    const CliArgs& args, const std::filesystem::path& config_folder,
    const std::filesystem::path& cwd);

}  // namespace moxel
