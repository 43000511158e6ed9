#pragma once
// The OpenAI Codex logins of a ChatGPT subscription: a browser login (PKCE, loopback callback on
// port 1455 or a pasted redirect address) and a device login (a code the user types on the
// provider's page while we poll). Both end in the same code exchange.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/src/credential.h"
#include "auth/src/login/callback_server.h"
#include "auth/src/login/login_event.h"
#include "auth/src/login/poll_timer.h"
#include "platform/src/cancel.h"
#include "platform/src/channel.h"
#include "platform/src/result.h"

namespace moxel {

inline constexpr std::string_view kCodexIssuer = "https://auth.openai.com";
// The public OAuth client identifier (no secret: the browser login uses PKCE).
inline constexpr std::string_view kCodexClientId = "app_EMoamEEZ73f0CkXaXp7hrann";
inline constexpr std::string_view kCodexRedirectUri = "http://localhost:1455/auth/callback";
inline constexpr std::string_view kCodexScope = "openid profile email offline_access";

// Where the logins go. Only tests point them elsewhere.
struct CodexLoginEndpoints {
    std::string issuer{kCodexIssuer};
    std::uint16_t callback_port = kCodexCallbackPort;

    std::string token_url() const { return issuer + "/oauth/token"; }
    std::string device_code_url() const { return issuer + "/api/accounts/deviceauth/usercode"; }
    std::string device_token_url() const { return issuer + "/api/accounts/deviceauth/token"; }
    std::string device_page() const { return issuer + "/codex/device"; }
    std::string device_redirect_uri() const { return issuer + "/deviceauth/callback"; }
};

// 32 lowercase hexadecimal digits from 16 random bytes.
std::string generate_codex_state();

// The browser login's authorize address, built as text.
std::string codex_authorize_url(std::string_view challenge, std::string_view state,
                                std::string_view issuer = kCodexIssuer);

// The answer of the token endpoint; only access_token is required.
struct CodexTokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::uint64_t> expires_in;
};
Result<CodexTokenResponse> parse_codex_token_response(std::string_view body);

// refresh = refresh_token or ""; access = access_token; expires = now + expires_in x 1000, or
// now when the answer gave no lifetime (no safety margin).
OAuthFields codex_credential_from(const CodexTokenResponse& response, std::int64_t now);

// Fails with the HTTP client's text, "Codex token exchange failed: {status}" or the decode error.
Result<OAuthFields> exchange_codex_code(std::string_view code, std::string_view verifier,
                                        std::string_view redirect_uri,
                                        const CodexLoginEndpoints& endpoints = {},
                                        const CancelToken& abort = CancelToken());

// What a pasted text gives: the code (none when there is none) and the state it carried.
struct PastedCodexCode {
    std::optional<std::string> code;
    std::optional<std::string> state;
};
PastedCodexCode codex_code_from_pasted(std::string_view pasted);

// The browser login: waits for the callback (served with `callback_cancel`, a child of `cancel`)
// or the pasted text, exchanges the code and ends with the success or failure event. Blocks the
// calling thread until then.
void run_codex_browser_login(const std::string& verifier, const std::string& state,
                             const LoginEventSender& events, const CancelToken& cancel,
                             const CancelToken& callback_cancel, Receiver<std::string> pasted,
                             const CodexLoginEndpoints& endpoints = {});

// The device login: sends the device-code event, polls until the user confirmed (at most 900 s)
// and exchanges the code. "Login cancelled" when `cancel` fires.
Result<OAuthFields> run_codex_device_login(const LoginEventSender& events,
                                           const CancelToken& cancel,
                                           const CodexLoginEndpoints& endpoints = {},
                                           PollTimer& timer = system_poll_timer());

// The success event for "openai-codex", or the failure event with the error's text.
void post_codex_login_result(const LoginEventSender& events, const Result<OAuthFields>& outcome);

}  // namespace moxel
