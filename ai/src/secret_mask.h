#pragma once
// Keys kept out of error texts: a provider that repeats the credential it was sent (a 401
// "invalid key: Bearer sk-…") must not put it on screen, in a session file or in a log.
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// What stands in an error text for a hidden key.
inline constexpr std::string_view kHiddenSecret = "[redacted]";

// `text` with every occurrence of `secret` replaced by kHiddenSecret. A secret shorter than 8
// bytes is left alone: such keys are placeholders ("none", "x") that local servers accept, and
// hiding them would garble ordinary words of the text.
std::string hide_secret(std::string text, const std::optional<std::string>& secret);

}  // namespace moxel
