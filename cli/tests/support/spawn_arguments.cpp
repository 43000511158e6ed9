#include "cli/tests/support/spawn_arguments.h"

#include <algorithm>
#include <cstdlib>

namespace moxel::testing {
namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

SpawnArguments::SpawnArguments(std::vector<std::string> args, std::vector<std::string> environment)
    : arg_texts_(std::move(args)), env_texts_(std::move(environment)) {
    const bool sets_path = std::ranges::any_of(
        env_texts_, [](const std::string& entry) { return entry.starts_with("PATH="); });
    if (const char* path = std::getenv("PATH"); path != nullptr && !sets_path) {
        env_texts_.push_back(std::string("PATH=") + path);
    }
    argv_ = pointers_to(arg_texts_);
    envp_ = pointers_to(env_texts_);
}

}  // namespace moxel::testing
