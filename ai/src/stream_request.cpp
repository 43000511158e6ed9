/*
 * Fills in from the environment what a request leaves open: the cache retention when default
 * options are built, the provider's key when the request is made.
 */
#include "ai/src/stream_request.h"

#include <cstdlib>

#include "ai/src/provider_keys.h"

namespace moxel {

CacheRetention cache_retention_from_env() {
    const char* value = std::getenv("MOXEL_CACHE_RETENTION");
    if (!value) return CacheRetention::Short;
    std::string_view text(value);
    if (text == "long") return CacheRetention::Long;
    if (text == "none") return CacheRetention::None;
    return CacheRetention::Short;
}

// Only the retention is set here; the member initialisers cover the rest, so reasoning stays
// absent.
StreamOptions StreamOptions::defaults() {
    StreamOptions options;
    options.cache_retention = cache_retention_from_env();
    return options;
}

std::optional<std::string> resolve_request_api_key(const StreamOptions& options,
                                                   std::string_view provider) {
    if (options.api_key) return options.api_key;
    return api_key_from_env(provider);
}

}  // namespace moxel
