/*
 * Turns a credential into its JSON object and back. Reading checks the "type" text first and then
 * takes the fields of that one variant through two helpers, which turn a missing or mistyped
 * member into a failure that names it. The first failure ends the read, so no half-filled
 * credential comes out. Writing uses the same type texts and field names that reading requires, so
 * a change to one side needs the other.
 */
#include "auth/src/credential.h"

#include <limits>

namespace moxel {

std::optional<OAuthFields> oauth_fields_of(const Credential& credential) {
    if (const auto* oauth = std::get_if<OAuthFields>(&credential)) return *oauth;
    return std::nullopt;
}

Json credential_to_json(const Credential& credential) {
    Json object = Json::object();
    if (const auto* api_key = std::get_if<ApiKeyCredential>(&credential)) {
        object["type"] = "api_key";
        object["key"] = api_key->key;
        return object;
    }
    // The variant has two alternatives, so what is not an API key is an OAuth set; with a third
    // one std::get would throw here.
    const auto& oauth = std::get<OAuthFields>(credential);
    object["type"] = "oauth";
    object["refresh"] = oauth.refresh;
    object["access"] = oauth.access;
    object["expires"] = oauth.expires;
    return object;
}

namespace {

Result<std::string> required_text(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (value == nullptr) return fail("missing field `" + std::string(key) + "`");
    if (!value->is_string()) return fail("field `" + std::string(key) + "` is not a string");
    return value->get<std::string>();
}

Result<std::int64_t> required_millis(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (value == nullptr) return fail("missing field `" + std::string(key) + "`");
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    // A non-negative number can be held as unsigned, so it is compared with the signed maximum
    // before the cast: 9223372036854775807 passes, while 9223372036854775808 goes on to the
    // failure below, as 1.5 does.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    return fail("field `" + std::string(key) + "` is not a 64-bit integer");
}

}  // namespace

Result<Credential> credential_from_json(const Json& value) {
    if (!value.is_object()) return fail("a credential is not an object");
    auto type = required_text(value, "type");
    if (!type) return fail(type.error());
    if (*type == "api_key") {
        auto key = required_text(value, "key");
        if (!key) return fail(key.error());
        return Credential(ApiKeyCredential{std::move(*key)});
    }
    if (*type == "oauth") {
        auto refresh = required_text(value, "refresh");
        if (!refresh) return fail(refresh.error());
        auto access = required_text(value, "access");
        if (!access) return fail(access.error());
        auto expires = required_millis(value, "expires");
        if (!expires) return fail(expires.error());
        return Credential(OAuthFields{std::move(*refresh), std::move(*access), *expires});
    }
    return fail("unknown credential type `" + *type + "`");
}

}  // namespace moxel
