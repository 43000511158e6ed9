/*
 * Takes a login from the authorize address to a credential. The start makes the verifier and state
 * that the caller must keep: the state is compared with the one in the browser's callback, and the
 * verifier goes out with the code exchange, where it has to match the challenge in the address.
 * Callback and pasted text are both brought to one form, a code with an optional "#" and state,
 * which the exchange splits again.
 */
#include "auth/src/login/anthropic_login.h"

#include <memory>

#include "auth/src/login/callback_or_paste.h"
#include "auth/src/oauth/form_query.h"
#include "auth/src/oauth/login_http.h"
#include "auth/src/oauth/pkce.h"
#include "auth/src/oauth/token_response.h"
#include "platform/src/json.h"
#include "platform/src/unicode_space.h"

namespace moxel {

AnthropicLoginStart begin_anthropic_login(const AnthropicLoginEndpoints& endpoints) {
    PkcePair pkce = generate_pkce();
    std::string state = generate_oauth_state();
    std::string url = anthropic_authorize_url(pkce.challenge, state, endpoints.authorize_url);
    return {std::move(url), std::move(pkce.verifier), std::move(state)};
}

std::string anthropic_authorize_url(std::string_view challenge, std::string_view state,
                                    std::string_view authorize_url) {
    const FormPairs query = {
        {"code", "true"},
        {"client_id", std::string(kAnthropicClientId)},
        {"response_type", "code"},
        {"redirect_uri", std::string(kAnthropicRedirectUri)},
        {"scope", std::string(kAnthropicScopes)},
        {"code_challenge", std::string(challenge)},
        {"code_challenge_method", "S256"},
        {"state", std::string(state)},
    };
    return std::string(authorize_url) + "?" + form_encode_pairs(query);
}

std::optional<std::string> parse_anthropic_callback(std::string_view query) {
    const FormPairs pairs = parse_form_query(query);
    auto code = last_form_value(pairs, "code");
    if (!code) return std::nullopt;
    // The query "code=a&state=b" gives "a#b", and "code=a" gives "a".
    if (auto state = last_form_value(pairs, "state")) return *code + "#" + *state;
    return code;
}

Result<OAuthFields> exchange_anthropic_code(std::string_view code_text, std::string_view verifier,
                                            std::string_view token_url, const CancelToken& abort) {
    // "a#b" sends code "a" and state "b". Without a "#" the position is npos, so the substr below
    // takes the whole text as the code and the body gets no state.
    const std::size_t hash = code_text.find('#');
    Json body = Json::object();
    body["grant_type"] = "authorization_code";
    body["code"] = code_text.substr(0, hash);
    body["client_id"] = kAnthropicClientId;
    body["redirect_uri"] = kAnthropicRedirectUri;
    body["code_verifier"] = verifier;
    if (hash != std::string_view::npos) body["state"] = code_text.substr(hash + 1);
    auto answer = send_login_request(json_post_request(std::string(token_url), body), abort);
    if (!answer) return fail(answer.error());
    if (!answer->ok()) return fail(status_failure("Token exchange failed: ", answer->status));
    auto response = read_token_response(answer->exchange);
    if (!response) return fail(response.error());
    return credential_from_token_response(*response);
}

// Tries the most specific form first. An address without a code in its query is not rejected but
// falls through to the later tests, and a text that fits none of them is returned trimmed, leaving
// the token endpoint to judge it.
std::string anthropic_code_from_pasted(std::string_view pasted) {
    std::string text = std::string(trim_unicode_space(pasted));
    if (auto url = parse_absolute_url(text)) {
        if (auto code = parse_anthropic_callback(url->query)) return *code;
    }
    if (text.find('#') != std::string::npos) return text;
    if (text.find("code=") != std::string::npos) {
        if (auto code = parse_anthropic_callback(text)) return *code;
    }
    return text;
}

void run_anthropic_login(const std::string& verifier, const std::string& state,
                         const LoginEventSender& events, const CancelToken& cancel,
                         const CancelToken& callback_cancel, Receiver<std::string> pasted,
                         const AnthropicLoginEndpoints& endpoints) {
    // The lambda lets each early return end in the one post_login_result below, so a failed wait
    // is reported just as a failed exchange is.
    auto outcome = [&]() -> Result<OAuthFields> {
        auto code_text = wait_for_browser_code(endpoints.callback_port, serve_anthropic_callback,
                                               state, pasted, cancel, callback_cancel,
                                               [](const std::string& text) -> Result<std::string> {
                                                   return anthropic_code_from_pasted(text);
                                               });
        if (!code_text) return fail(code_text.error());
        events.send(LoginProgress{std::string(kExchangingCode)});
        auto fields = exchange_anthropic_code(*code_text, verifier, endpoints.token_url, cancel);
        // A cancel that fires during the exchange outranks its outcome: even a token set that did
        // arrive is discarded and the login ends as cancelled.
        if (cancel.is_cancelled()) return fail(std::string(kLoginCancelled));
        return fields;
    }();
    post_login_result(events, "anthropic", outcome);
}

}  // namespace moxel
