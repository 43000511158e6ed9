#pragma once
// What every token request shares: tight time limits, since a refresh may run during start-up
// while holding the lock of auth.json, and the stored expiry with its safety margin.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/src/http_client.h"

namespace moxel {

// The lock wait of auth.json (70 s) covers one whole refresh within these limits.
inline constexpr std::chrono::milliseconds kTokenConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kTokenTimeLimit{60000};

// Answers are small; anything longer is cut and then fails to parse.
inline constexpr std::size_t kTokenBodyLimit = 1 << 20;

// Stored expiries lie this long before the provider's, so a token is renewed in time.
inline constexpr std::int64_t kExpiryMarginMillis = 300000;

// A request with the token time limits.
HttpRequest token_request(std::string method, std::string url, HttpHeaders headers,
                          std::string body);

// The HTTP client's text for a failed wait.
std::string http_error_text(const HttpError& error);

// `base_millis` + `seconds` x 1000 - the margin, saturating instead of overflowing.
std::int64_t stored_expiry(std::int64_t base_millis, std::int64_t seconds);

}  // namespace moxel
