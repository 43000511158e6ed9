#pragma once
// The GitHub Copilot API host of an account, named by its Copilot token ("proxy-ep=...").
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// "https://{host}" for the token's "proxy-ep" host, a leading "proxy." label turned into "api.".
// None when the token names no host, or a host that is not a bare DNS name (ASCII letters,
// digits, "." and "-"): the token's text must not steer requests to a path, a user or a port.
std::optional<std::string> copilot_base_url_from_token(std::string_view token);

// copilot_base_url_from_token, else a copy of `default_base`.
std::string copilot_base_url_or(std::string_view token, std::string_view default_base);

}  // namespace moxel
