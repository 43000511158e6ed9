#pragma once
// The Anthropic subscription's token endpoint and its refresh request.
#include <string_view>

#include "auth/src/credential.h"
#include "platform/src/cancel.h"
#include "platform/src/result.h"

namespace moxel {

inline constexpr std::string_view kAnthropicTokenUrl = "https://platform.claude.com/v1/oauth/token";
// The public OAuth client identifier (no secret: the logins use PKCE).
inline constexpr std::string_view kAnthropicClientId = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";

// Spends `refresh_token` at the token endpoint for a new token set. Fails with the HTTP client's
// text, "Token refresh failed: {status}" for a status outside 200-299, or the decode error.
Result<OAuthFields> refresh_anthropic_token(std::string_view refresh_token,
                                            std::string_view token_url, const CancelToken& abort);

}  // namespace moxel
