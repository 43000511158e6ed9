/*
 * Trades a refresh token for new credential fields with one JSON POST. The head is awaited first
 * and its status checked, and only a 2xx answer has its body read and converted. A failure at any
 * of these steps returns an error text.
 */
#include "auth/src/oauth/anthropic_token.h"

#include "auth/src/oauth/token_request.h"
#include "auth/src/oauth/token_response.h"
#include "platform/src/json.h"

namespace moxel {

Result<OAuthFields> refresh_anthropic_token(std::string_view refresh_token,
                                            std::string_view token_url, const CancelToken& abort) {
    Json body = Json::object();
    body["grant_type"] = "refresh_token";
    body["refresh_token"] = refresh_token;
    body["client_id"] = kAnthropicClientId;
    // Kept in a named variable because it is used twice: for the head, and later for the body of
    // the same answer.
    HttpExchange exchange = shared_http_client().start(
        token_request("POST", std::string(token_url), {{"content-type", "application/json"}},
                      to_json_text(body)),
        abort);
    auto head = exchange.wait_for_head();
    if (!head) return fail(http_error_text(head.error()));
    if (head->status < 200 || head->status > 299)
        return fail("Token refresh failed: " + http_status_text(head->status));
    auto response = read_token_response(exchange);
    if (!response) return fail(response.error());
    return credential_from_token_response(*response);
}

}  // namespace moxel
