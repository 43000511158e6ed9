#pragma once
// Running a piece of a test as an ordinary user. Root ignores permission bits, and CI runs the
// tests as root: checks about read-only files would pass there for the wrong reason.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace moxel::testing {

struct OrdinaryUserRun {
    bool ran = false;    // false: the body could not run as an ordinary user (see `output`)
    std::string output;  // what the body returned, or why it did not run
};

// Runs `body` as an ordinary user and returns its text. Not root: in this process. Root: in a
// forked child that switches to the user "nobody" after `owned` (files and folders the body needs
// to own, not recursively) have been given to that user.
OrdinaryUserRun run_as_ordinary_user(const std::vector<std::filesystem::path>& owned,
                                     const std::function<std::string()>& body);

}  // namespace moxel::testing
