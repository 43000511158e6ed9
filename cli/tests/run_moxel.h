#pragma once
// Runs the built moxel executable with chosen arguments and environment, for tests of the
// process as a whole (exit codes, exact stdout and stderr).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moxel::testing {

struct MoxelRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// `environment` holds "NAME=value" entries and is the whole environment of the child, apart from
// PATH, which is passed on. stdin is the null device, or a file holding `input` when given. The
// child runs in `cwd` when given.
MoxelRun run_moxel(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment,
                   const std::optional<std::string>& input = std::nullopt,
                   const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace moxel::testing
