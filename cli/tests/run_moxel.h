#pragma once
// Runs the built moxel executable with chosen arguments and environment, for tests of the
// process as a whole (exit codes, exact stdout and stderr).
#include <string>
#include <vector>

namespace moxel::testing {

struct MoxelRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// `environment` holds "NAME=value" entries and is the whole environment of the child, apart from
// PATH, which is passed on. stdin is the null device.
MoxelRun run_moxel(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment);

}  // namespace moxel::testing
