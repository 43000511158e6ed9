#pragma once
// Values in the user's own configuration files (stored API keys, the apiKey of a models.json
// provider) may name an environment variable or a shell command instead of the value itself.
// Only texts from those trusted files come here: never anything a model or a server produced.
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// "!command": the trimmed stdout of `sh -c command` (stdin and stderr on the null device); none
// when it cannot start, exits non-zero or prints nothing. Blocks until the command ends.
// Anything else is a template: "$NAME" and "${NAME}" stand for the variable, "$$" for "$" and
// "$!" for "!"; none when a referenced variable is unset, empty or not valid UTF-8.
std::optional<std::string> resolve_config_value(std::string_view configured);

// The second and later characters of a variable name: "_", ASCII letters and digits.
bool is_env_name_char(char c);

}  // namespace moxel
