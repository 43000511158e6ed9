#pragma once
// The answer of the Anthropic token endpoint, to a code exchange and to a refresh alike, and the
// stored OAuth fields made from it.
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/src/credential.h"
#include "platform/src/http_client.h"
#include "platform/src/result.h"

namespace moxel {

struct TokenResponse {
    std::string refresh_token;
    std::string access_token;
    std::uint64_t expires_in = 0;  // seconds

    bool operator==(const TokenResponse&) const = default;
};

// What a body that is not a token answer reads as.
inline constexpr std::string_view kTokenDecodeError = "error decoding response body";

// Strict: each of the three fields present once with its type (expires_in a non-negative
// integer); other keys are ignored. The error is the reader's own text.
Result<TokenResponse> parse_token_response(std::string_view body);

// Reads the whole body of an answered request (the caller has checked the status). A broken
// transfer gives the HTTP client's text; a body that is no token answer, kTokenDecodeError.
Result<TokenResponse> read_token_response(HttpExchange& exchange);

// refresh and access from the answer; expires = now + expires_in x 1000 - 300000 (ms).
OAuthFields credential_from_token_response(const TokenResponse& response);
OAuthFields credential_from_token_response(const TokenResponse& response, std::int64_t now);

}  // namespace moxel
