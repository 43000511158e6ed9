#pragma once
// Whether the terminal shows 24-bit colour, judged from the environment once per theme load.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the variables through `env` (a variable that is not set is nothing).
bool detect_truecolor(const EnvLookup& env);

// Reads the process environment.
bool detect_truecolor();

}  // namespace moxel
