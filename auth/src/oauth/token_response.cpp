/*
 * Turns the token endpoint's JSON answer into stored OAuth fields. read_token_response fetches the
 * body and passes it to parse_token_response; credential_from_token_response then changes the
 * relative lifetime into an absolute time in milliseconds.
 */
#include "auth/src/oauth/token_response.h"

#include <algorithm>
#include <limits>

#include "ai/src/message.h"
#include "auth/src/oauth/token_request.h"
#include "platform/src/json_fields.h"
#include "platform/src/json_node.h"

namespace moxel {

Result<TokenResponse> parse_token_response(std::string_view body) {
    auto root = parse_json_node(body);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail(invalid_type_error(*root, "struct TokenResponse"));
    TokenResponse response;
    auto read = read_fields(root->members, {required_field("refresh_token", response.refresh_token),
                                            required_field("access_token", response.access_token),
                                            required_field("expires_in", response.expires_in)});
    if (!read) return fail(read.error());
    return response;
}

Result<TokenResponse> read_token_response(HttpExchange& exchange) {
    auto body = exchange.read_body_text(kTokenBodyLimit);
    if (!body) return fail(http_error_text(body.error()));
    auto response = parse_token_response(*body);
    // The reader's detail, such as which field is missing, is dropped for one fixed text; callers
    // that need it use parse_token_response directly.
    if (!response) return fail(std::string(kTokenDecodeError));
    return response;
}

OAuthFields credential_from_token_response(const TokenResponse& response) {
    // Counts the lifetime from the moment of this call, so call it soon after the answer arrives.
    return credential_from_token_response(response, now_millis());
}

OAuthFields credential_from_token_response(const TokenResponse& response, std::int64_t now) {
    // Capped before the cast, since a larger unsigned value would turn negative and look long
    // expired. The capped value then makes stored_expiry saturate at its maximum.
    const auto seconds = static_cast<std::int64_t>(
        std::min<std::uint64_t>(response.expires_in, std::numeric_limits<std::int64_t>::max()));
    return OAuthFields{.refresh = response.refresh_token,
                       .access = response.access_token,
                       .expires = stored_expiry(now, seconds)};
}

}  // namespace moxel
