#pragma once
// Exporting the open session to a file: a ".jsonl" target gets a byte copy of the session file,
// any other an HTML page.
#include <filesystem>

#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

// The target is replaced whole (a temporary file renamed into place), so a failure never leaves
// it half written and a symbolic link at the target is replaced, never followed. Both hold the
// whole conversation and get mode 0600; the session file itself is refused as a target.
Status export_session_file(const SessionFile& session, const std::filesystem::path& target);

}  // namespace moxel
