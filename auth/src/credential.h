#pragma once
// A stored credential: an API key or an OAuth token set, and its JSON object in auth.json.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

struct ApiKeyCredential {
    // A literal key, or a configured text for resolve_config_value.
    std::string key;

    bool operator==(const ApiKeyCredential&) const = default;
};

// What the logins hand in and oauth_fields_of hands out.
struct OAuthFields {
    std::string refresh;
    std::string access;
    // Unix epoch milliseconds from which `access` counts as expired.
    std::int64_t expires = 0;

    bool operator==(const OAuthFields&) const = default;
};

using Credential = std::variant<ApiKeyCredential, OAuthFields>;

// Copies of the OAuth fields; none for an API key.
std::optional<OAuthFields> oauth_fields_of(const Credential& credential);

// {"type": "api_key", "key": ...} or {"type": "oauth", "refresh", "access", "expires"}, keys in
// that order.
Json credential_to_json(const Credential& credential);

// Accepts "type" anywhere in the object and ignores unknown keys; every field of the variant is
// required and "expires" must be an integer in the signed 64-bit range.
Result<Credential> credential_from_json(const Json& value);

}  // namespace moxel
