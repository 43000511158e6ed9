/*
 * Trades a GitHub token for a Copilot token with a single GET. exchange_copilot_token sends the
 * request, checks the status, then reads the body and hands it to parse_copilot_exchange. A
 * failure at any of these steps returns at once, so a caller gets either the complete fields or an
 * error text.
 */
#include "auth/src/oauth/copilot_token_exchange.h"

#include "auth/src/oauth/token_request.h"
#include "platform/src/json_fields.h"
#include "platform/src/json_node.h"

namespace moxel {

HttpHeaders copilot_identification_headers() {
    return {{"user-agent", "GitHubCopilotChat/0.35.0"},
            {"editor-version", "vscode/1.107.0"},
            {"editor-plugin-version", "copilot-chat/0.35.0"}};
}

Result<CopilotExchange> parse_copilot_exchange(std::string_view body) {
    auto root = parse_json_node(body);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail(invalid_type_error(*root, "struct Exchange"));
    CopilotExchange exchange;
    auto read = read_fields(root->members, {required_field("token", exchange.token),
                                            required_field("expires_at", exchange.expires_at)});
    if (!read) return fail(read.error());
    return exchange;
}

Result<OAuthFields> exchange_copilot_token(std::string_view github_token, std::string_view api_base,
                                           const CancelToken& abort) {
    HttpHeaders headers = {{"authorization", "Bearer " + std::string(github_token)},
                           {"accept", "application/json"}};
    // The returned list lives until the loop ends, so its headers can be moved out instead of
    // copied.
    for (HttpHeader& header : copilot_identification_headers())
        headers.push_back(std::move(header));
    HttpExchange request = shared_http_client().start(
        token_request("GET", std::string(api_base) + "/copilot_internal/v2/token",
                      std::move(headers), ""),
        abort);
    auto head = request.wait_for_head();
    if (!head) return fail(http_error_text(head.error()));
    // Checked before the body is read, so a refused request reports its status and not a parse
    // error.
    if (head->status < 200 || head->status > 299)
        return fail("Copilot token request failed: " + http_status_text(head->status));
    auto body = request.read_body_text(kTokenBodyLimit);
    if (!body) return fail(http_error_text(body.error()));
    auto exchange = parse_copilot_exchange(*body);
    if (!exchange) return fail(exchange.error());
    // The base is 0 because expires_at is already an absolute time: 2000 s gives 2000000 - 300000
    // = 1700000 ms.
    return OAuthFields{.refresh = std::string(github_token),
                       .access = std::move(exchange->token),
                       .expires = stored_expiry(0, exchange->expires_at)};
}

}  // namespace moxel
