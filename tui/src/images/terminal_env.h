#pragma once
// Small readings of the environment for choosing the terminal's image protocol and colour depth.
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// The variable's value; nothing when it is unset or not valid UTF-8.
std::optional<std::string> env_var_string(std::string_view name);

// A copy with only A-Z lowered, so the result never depends on the locale.
std::string ascii_lowercase_copy(std::string_view text);

bool contains_ghostty(std::string_view text);

}  // namespace moxel
