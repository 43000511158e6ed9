/*
 * Reads environment variables as checked text and offers the two string helpers, lowercasing and
 * substring search, that can be applied to their values.
 */
#include "tui/src/images/terminal_env.h"

#include <cstdlib>

#include "platform/src/utf8.h"

namespace moxel {

std::optional<std::string> env_var_string(std::string_view name) {
    // A NUL would cut the name short and ask for another variable.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // The copy supplies the terminating NUL that getenv needs and a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string ascii_lowercase_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The match is case-sensitive: "Ghostty" is found only after ascii_lowercase_copy.
bool contains_ghostty(std::string_view text) {
    return text.find("ghostty") != std::string_view::npos;
}

}  // namespace moxel
