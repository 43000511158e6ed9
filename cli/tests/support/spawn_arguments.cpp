/*
 * Builds the null-terminated argv and envp arrays for posix_spawn, adding to the caller's
 * environment those inheritable variables of this process that it does not set.
 */
#include "cli/tests/support/spawn_arguments.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/testing/inherited_environment.h"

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
    // Only the caller's entries, the first `given`, are searched for overrides, not those appended
    // below.
    const std::size_t given = env_texts_.size();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Keeping the '=' makes the prefix test exact: "PATH=" does not match "PATHS=x".
        const std::string_view name_and_equals = text.substr(0, text.find('=') + 1);
        if (!inherited_by_children(name_and_equals.substr(0, name_and_equals.size() - 1))) continue;
        const bool set_by_caller =
            std::any_of(env_texts_.begin(), env_texts_.begin() + given,
                        [&](const std::string& own) { return own.starts_with(name_and_equals); });
        if (!set_by_caller) env_texts_.emplace_back(text);
    }
    // Taken after the last append, since a growing vector moves its strings and would leave these
    // pointers dangling.
    argv_ = pointers_to(arg_texts_);
    envp_ = pointers_to(env_texts_);
}

}  // namespace moxel::testing
