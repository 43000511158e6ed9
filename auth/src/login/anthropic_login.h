#pragma once
// The Anthropic subscription login: OAuth authorization code with PKCE, the code arriving through
// the loopback callback on port 53692 or pasted by the user, then exchanged at the token endpoint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/src/credential.h"
#include "auth/src/login/callback_server.h"
#include "auth/src/login/login_event.h"
#include "auth/src/oauth/anthropic_token.h"
#include "platform/src/cancel.h"
#include "platform/src/channel.h"
#include "platform/src/result.h"

namespace moxel {

inline constexpr std::string_view kAnthropicAuthorizeUrl = "https://claude.ai/oauth/authorize";
// Registered for the client identifier; the callback server listens on its port.
inline constexpr std::string_view kAnthropicRedirectUri = "http://localhost:53692/callback";
inline constexpr std::string_view kAnthropicScopes =
    "org:create_api_key user:profile user:inference user:sessions:claude_code user:mcp_servers "
    "user:file_upload";

// Where the login goes. Only tests point it elsewhere.
struct AnthropicLoginEndpoints {
    std::string authorize_url{kAnthropicAuthorizeUrl};
    std::string token_url{kAnthropicTokenUrl};
    std::uint16_t callback_port = kAnthropicCallbackPort;
};

struct AnthropicLoginStart {
    std::string url;
    std::string verifier;  // kept until the exchange; never shown
    std::string state;
};

// A fresh PKCE pair and state, and the address to open.
AnthropicLoginStart begin_anthropic_login(const AnthropicLoginEndpoints& endpoints = {});

// The authorize address with its eight query pairs in form serialisation.
std::string anthropic_authorize_url(std::string_view challenge, std::string_view state,
                                    std::string_view authorize_url = kAnthropicAuthorizeUrl);

// "{code}#{state}", the code alone, or none when the query has no code.
std::optional<std::string> parse_anthropic_callback(std::string_view query);

// The code text is a code, or a code and a state joined by "#" (the state then goes into the
// body). Fails with the HTTP client's text, "Token exchange failed: {status}" or the decode
// error.
Result<OAuthFields> exchange_anthropic_code(std::string_view code_text, std::string_view verifier,
                                            std::string_view token_url = kAnthropicTokenUrl,
                                            const CancelToken& abort = CancelToken());

// What a pasted text stands for: a redirect address, "code#state", a query with "code=", or a
// bare code (trimmed).
std::string anthropic_code_from_pasted(std::string_view pasted);

// The interactive login: waits for the callback (served with `callback_cancel`, a child of
// `cancel`) or the pasted text, whichever comes first, exchanges the code and ends with the
// success or the failure event. Blocks the calling thread until then.
void run_anthropic_login(const std::string& verifier, const std::string& state,
                         const LoginEventSender& events, const CancelToken& cancel,
                         const CancelToken& callback_cancel, Receiver<std::string> pasted,
                         const AnthropicLoginEndpoints& endpoints = {});

}  // namespace moxel
