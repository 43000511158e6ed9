#pragma once
// The argv and envp arrays of a child that a test starts with posix_spawn, with the texts they
// point into.
#include <string>
#include <vector>

namespace moxel::testing {

class SpawnArguments {
  public:
    // `environment` holds "NAME=value" entries and becomes the child's whole environment, apart
    // from what children inherit (PATH, the sanitizers' options), which is passed on from this
    // process unless `environment` sets it.
    SpawnArguments(std::vector<std::string> args, std::vector<std::string> environment);
    SpawnArguments(const SpawnArguments&) = delete;
    SpawnArguments& operator=(const SpawnArguments&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

  private:
    std::vector<std::string> arg_texts_;
    std::vector<std::string> env_texts_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace moxel::testing
