/*
 * Builds token requests with their time limits, words HTTP errors and computes stored expiry
 * times.
 */
#include "auth/src/oauth/token_request.h"

#include <limits>
#include <utility>

namespace moxel {

HttpRequest token_request(std::string method, std::string url, HttpHeaders headers,
                          std::string body) {
    return HttpRequest{.method = std::move(method),
                       .url = std::move(url),
                       .headers = std::move(headers),
                       .body = std::move(body),
                       .connect_timeout = kTokenConnectTimeout,
                       .time_limit = kTokenTimeLimit};
}

std::string http_error_text(const HttpError& error) {
    if (error.aborted()) return "request aborted";
    return error.description;
}

// With base 1000000 and 3600 s the result is 1000000 + 3600000 - 300000 = 4300000.
std::int64_t stored_expiry(std::int64_t base_millis, std::int64_t seconds) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t millis = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &millis))
        return seconds > 0 ? kMax : kMin;
    std::int64_t sum = 0;
    // A sum overflows only when both parts have the same sign, so the sign of millis tells which
    // end was passed.
    if (__builtin_add_overflow(base_millis, millis, &sum)) return millis > 0 ? kMax : kMin;
    std::int64_t expiry = 0;
    // The margin is positive, so this step can only fall below the minimum.
    if (__builtin_sub_overflow(sum, kExpiryMarginMillis, &expiry)) return kMin;
    return expiry;
}

}  // namespace moxel
