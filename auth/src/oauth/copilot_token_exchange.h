#pragma once
// The exchange of a GitHub access token for a short-lived Copilot API token.
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/src/credential.h"
#include "platform/src/cancel.h"
#include "platform/src/http_client.h"
#include "platform/src/result.h"

namespace moxel {

inline constexpr std::string_view kGitHubApiBase = "https://api.github.com";

// The three headers that every request to the Copilot token endpoint and API carries:
// user-agent, editor-version, editor-plugin-version.
HttpHeaders copilot_identification_headers();

// The endpoint's answer: the token text and its lapse in Unix seconds; other keys are ignored.
struct CopilotExchange {
    std::string token;
    std::int64_t expires_at = 0;
};

// The error is the reader's text ("missing field `token`", "... expected struct Exchange").
Result<CopilotExchange> parse_copilot_exchange(std::string_view body);

// GETs a Copilot token for the GitHub token from "{api_base}/copilot_internal/v2/token". The
// fields: refresh = the GitHub token, access = the Copilot token, expires = expires_at x 1000 -
// 300000. Fails with the HTTP client's text, "Copilot token request failed: {status}", or the
// reader's text. Stores nothing.
Result<OAuthFields> exchange_copilot_token(std::string_view github_token,
                                           std::string_view api_base = kGitHubApiBase,
                                           const CancelToken& abort = CancelToken());

}  // namespace moxel
