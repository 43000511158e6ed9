#pragma once
// The git program, run for the package cache: never allowed to prompt, limited to network
// protocols.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

// Runs `git` from the search path with `args` in `cwd` (ours when absent): standard input empty,
// GIT_TERMINAL_PROMPT=0 and GIT_ALLOW_PROTOCOL=https:http:ssh:git on top of our environment, the
// output captured. Errors: "failed to run git: {}" when it cannot start, "git {args} failed:
// {stderr trimmed}" when it ends unsuccessfully.
Status run_git(const std::vector<std::string>& args,
               const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Fetches the rev from "origin" (depth one) and checks out what it names there, detached; when
// the fetch fails, checks out the rev as the clone already knows it. The rev is never read as an
// option or a file name.
Status check_out_rev(const std::filesystem::path& clone, const std::string& rev);

// Fetches "origin" again and, with a rev, checks it out as check_out_rev does. Without a rev the
// working files stay as they are.
Status update_git_checkout(const std::filesystem::path& clone,
                           const std::optional<std::string>& rev);

}  // namespace moxel
