#include "auth/src/credential_resolution.h"

#include <functional>
#include <map>
#include <mutex>

#include "ai/src/custom_models.h"
#include "ai/src/message.h"
#include "ai/src/provider_keys.h"
#include "auth/src/auth_lock.h"
#include "auth/src/auth_store.h"
#include "config/src/resolve_config_value.h"
#include "platform/src/log.h"

namespace moxel {

namespace fs = std::filesystem;

namespace {

bool still_valid(const OAuthFields& fields) { return now_millis() < fields.expires; }

std::optional<OAuthFields> stored_oauth(const fs::path& folder, std::string_view provider) {
    const CredentialMap credentials = load_auth_file(folder);
    const auto found = credentials.find(std::string(provider));
    if (found == credentials.end()) return std::nullopt;
    return oauth_fields_of(found->second);
}

// The lock file serialises processes; this serialises the threads of this one, also when the
// lock file cannot be taken at all.
std::unique_lock<std::mutex> wait_for_other_refreshes(const fs::path& folder,
                                                      std::string_view provider) {
    static std::mutex guard;  // guards `refreshing`
    static std::map<std::string, std::mutex> refreshing;
    std::mutex* mutex = nullptr;
    {
        const std::lock_guard lock(guard);
        mutex = &refreshing[std::string(provider) + '\n' + folder.lexically_normal().string()];
    }
    return std::unique_lock(*mutex);  // map nodes never move
}

using Renewal = std::function<Result<OAuthFields>(const OAuthFields& current)>;

// A valid token that someone stored meanwhile, else the renewed one (written back, changing only
// this provider's entry), else none.
std::optional<std::string> renew_stored(const fs::path& folder, std::string_view provider,
                                        const OAuthFields& read_at_start, const Renewal& renew) {
    const auto in_process = wait_for_other_refreshes(folder, provider);
    std::optional<OAuthFields> current = stored_oauth(folder, provider);
    if (current && still_valid(*current)) return current->access;
    // Without the lock nothing is renewed: a renewal spends the stored refresh token, and its
    // successor could not be written back safely.
    const auto lock = acquire_auth_lock(auth_lock_path(folder));
    if (!lock) {
        log_event(LogLevel::warn, "moxel::auth", "token not renewed", {{"error", lock.error()}});
        return std::nullopt;
    }
    current = stored_oauth(folder, provider);
    if (current && still_valid(*current)) return current->access;
    // The latest stored refresh token: the one read at the start may have been spent meanwhile.
    auto renewed = renew(current ? *current : read_at_start);
    if (renewed) {
        // A failed write-back still answers with the new token; the next call renews again.
        (void)store_oauth_credential(folder, provider, *renewed, *lock);
        return renewed->access;
    }
    current = stored_oauth(folder, provider);
    if (current && still_valid(*current)) return current->access;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> get_api_key(const fs::path& config_folder, std::string_view provider,
                                       const CancelToken& abort) {
    return get_api_key(config_folder, provider, TokenEndpoints(), abort);
}

std::optional<std::string> get_api_key(const fs::path& config_folder, std::string_view provider,
                                       const TokenEndpoints& endpoints, const CancelToken& abort) {
    const CredentialMap credentials = load_auth_file(config_folder);
    if (const auto found = credentials.find(std::string(provider)); found != credentials.end()) {
        if (const auto* api_key = std::get_if<ApiKeyCredential>(&found->second)) {
            if (auto value = resolve_config_value(api_key->key)) return value;
        } else {
            const auto& fields = std::get<OAuthFields>(found->second);
            if (still_valid(fields)) return fields.access;
            if (provider == "anthropic") {
                auto refreshed =
                    renew_stored(config_folder, provider, fields, [&](const OAuthFields& current) {
                        return refresh_anthropic_token(current.refresh,
                                                       endpoints.anthropic_token_url, abort);
                    });
                if (refreshed) return refreshed;
            } else if (provider == "github-copilot") {
                auto exchanged =
                    renew_stored(config_folder, provider, fields, [&](const OAuthFields& current) {
                        return exchange_copilot_token(current.refresh, endpoints.github_api_base,
                                                      abort);
                    });
                if (exchanged) return exchanged;
                return fields.access;  // expired, but still better than none
            } else {
                return fields.access;  // nothing to renew it with
            }
        }
    }
    if (auto key = api_key_from_env(provider)) return key;
    return custom_provider_keys(provider);
}

}  // namespace moxel
