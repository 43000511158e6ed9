/*
 * Keeps the credentials of each provider in auth.json and reports whether a provider's key is
 * stored there or comes from the environment. A change reads the file, edits the map and saves it,
 * all under the lock file; plain reads take no lock and rely on the file being replaced
 * atomically. read_auth_file reports a broken file, and the store functions use it so that they
 * stop instead of overwriting. load_auth_file turns the same failure into an empty map, which
 * suits the status queries.
 */
#include "auth/src/auth_store.h"

#include <algorithm>
#include <array>

#include "ai/src/provider_keys.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace fs = std::filesystem;

namespace {

// The providers whose environment keys the listing reports.
constexpr std::array<std::string_view, 21> kEnvironmentProviders = {
    "anthropic",  "openai",      "openai-codex",   "azure",   "google",    "google-vertex",
    "deepseek",   "groq",        "cerebras",       "xai",     "fireworks", "openrouter",
    "ai-gateway", "zai",         "mistral",        "minimax", "moonshot",  "opencode",
    "kimi",       "kimi-coding", "amazon-bedrock",
};

// All or nothing: one bad entry fails the whole text, with its provider named in the error.
// Skipping it would make the next store write the file back without that entry.
Result<CredentialMap> parse_auth_text(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("not valid UTF-8");
    auto parsed = parse_json_lenient(text);  // a later duplicate provider replaces an earlier one
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_object()) return fail("the root is not an object");
    CredentialMap credentials;
    for (const auto& [provider, value] : parsed->items()) {
        auto credential = credential_from_json(value);
        if (!credential) return fail(provider + ": " + credential.error());
        credentials.insert_or_assign(provider, std::move(*credential));
    }
    return credentials;
}

CredentialKind stored_kind(const Credential& credential) {
    return std::holds_alternative<ApiKeyCredential>(credential) ? CredentialKind::StoredApiKey
                                                                : CredentialKind::StoredOAuth;
}

// Read, change and write back under the lock, so a concurrent store is never overwritten.
Status update_stored(const fs::path& folder, std::string_view provider, Credential credential) {
    // Comes before the lock, because the lock file lives in this folder and opening it does not
    // create the folder.
    if (auto created = ensure_private_dir(folder); !created) return created;
    // Held until the function returns, so the save below is still covered.
    const auto lock = acquire_auth_lock(auth_lock_path(folder));
    if (!lock) return fail(lock.error());
    // The strict read matters here: with load_auth_file a broken file would look empty, and the
    // save would wipe out every other provider's credential.
    auto credentials = read_auth_file(folder);
    if (!credentials) return fail(credentials.error());
    credentials->insert_or_assign(std::string(provider), std::move(credential));
    return save_auth_file(folder, *credentials);
}

}  // namespace

std::string_view credential_kind_display(CredentialKind kind) {
    switch (kind) {
        case CredentialKind::StoredApiKey:
            return "auth.json (api_key)";
        case CredentialKind::StoredOAuth:
            return "auth.json (oauth)";
        case CredentialKind::Environment:
            return "env";
        case CredentialKind::None:
            break;
    }
    // Reached for None, which has no source to show. The switch has no default, so compilers can
    // warn when a new kind is left out.
    return {};
}

fs::path auth_json_path(const fs::path& config_folder) { return config_folder / "auth.json"; }

fs::path auth_lock_path(const fs::path& config_folder) { return config_folder / "auth.json.lock"; }

Result<CredentialMap> read_auth_file(const fs::path& config_folder) {
    auto content = read_file_if_exists(auth_json_path(config_folder));
    if (!content) return fail("cannot read auth.json: " + content.error());
    // A missing file means that nothing is stored yet and is no error, so the first store can
    // start from an empty map.
    if (!*content) return CredentialMap();
    auto credentials = parse_auth_text(**content);
    if (!credentials) return fail("cannot read auth.json: " + credentials.error());
    return credentials;
}

// The reason for a failure is lost here, and a broken file looks the same as a missing one. A
// caller that writes the map back must first make sure that it is not just the result of a failed
// read.
CredentialMap load_auth_file(const fs::path& config_folder) {
    auto credentials = read_auth_file(config_folder);
    return credentials ? std::move(*credentials) : CredentialMap();
}

std::string auth_file_text(const CredentialMap& credentials) {
    Json document = Json::object();
    for (const auto& [provider, credential] : credentials)
        document[provider] = credential_to_json(credential);
    return to_pretty_json_text(document);
}

// Takes no lock itself and replaces the whole file, so a caller that changes existing credentials
// must hold the lock from its read until this returns.
Status save_auth_file(const fs::path& config_folder, const CredentialMap& credentials) {
    if (auto created = ensure_private_dir(config_folder); !created) return created;
    // An auth.json kept in a dotfiles folder and linked into place stays linked.
    return write_private_file_atomically(auth_json_path(config_folder), auth_file_text(credentials),
                                         AtLink::WriteThrough);
}

Status store_api_key(const fs::path& config_folder, std::string_view provider,
                     std::string_view key) {
    return update_stored(config_folder, provider, ApiKeyCredential{std::string(key)});
}

Status store_oauth_credential(const fs::path& config_folder, std::string_view provider,
                              const OAuthFields& fields) {
    return update_stored(config_folder, provider, fields);
}

Status store_oauth_credential(const fs::path& config_folder, std::string_view provider,
                              const OAuthFields& fields, const AuthLock& /*held*/) {
    // The caller's lock already serialises this write: re-read and replace without taking it
    // again (a second flock on a new descriptor would wait for ourselves).
    if (auto created = ensure_private_dir(config_folder); !created) return created;
    // Read strictly, as in update_stored, so a broken file is reported and left as it is.
    auto credentials = read_auth_file(config_folder);
    if (!credentials) return fail(credentials.error());
    credentials->insert_or_assign(std::string(provider), fields);
    return save_auth_file(config_folder, *credentials);
}

Result<bool> remove_credential(const fs::path& config_folder, std::string_view provider) {
    // Nothing to remove needs no lock (and no folder); otherwise read again under the lock.
    if (!load_auth_file(config_folder).contains(std::string(provider))) return false;
    const auto lock = acquire_auth_lock(auth_lock_path(config_folder));
    if (!lock) return fail(lock.error());
    // Another process may have changed the file between the first look and the lock, so the
    // earlier map cannot be written back.
    CredentialMap credentials = load_auth_file(config_folder);
    // Also true when the file cannot be read, as it then loads as an empty map. Saving therefore
    // happens only after a read that worked and found the provider.
    if (credentials.erase(std::string(provider)) == 0) return false;
    if (auto saved = save_auth_file(config_folder, credentials); !saved) return fail(saved.error());
    return true;
}

CredentialKind auth_status_of(const fs::path& config_folder, std::string_view provider,
                              const EnvKeyLookup& key_from_env) {
    const CredentialMap credentials = load_auth_file(config_folder);
    // A stored credential wins: the environment is not even asked when the file has an entry for
    // the provider.
    if (auto found = credentials.find(std::string(provider)); found != credentials.end())
        return stored_kind(found->second);
    return key_from_env(provider) ? CredentialKind::Environment : CredentialKind::None;
}

std::vector<std::pair<std::string, CredentialKind>> list_configured_providers(
    const fs::path& config_folder, const EnvKeyLookup& key_from_env) {
    const CredentialMap credentials = load_auth_file(config_folder);
    std::vector<std::pair<std::string, CredentialKind>> listed;
    for (const auto& [provider, credential] : credentials)
        listed.emplace_back(provider, stored_kind(credential));
    // Runs after the stored entries, so these are added only for providers that the file does not
    // cover.
    for (std::string_view provider : kEnvironmentProviders) {
        // Without this, a provider with both a stored credential and a variable would be listed
        // twice.
        if (credentials.contains(std::string(provider))) continue;
        // The two ambient providers always answer a key marker; the listing asks for their own
        // variables instead, or it would show them everywhere.
        const std::optional<bool> ambient = ambient_credentials_in_env(provider);
        // Only an empty optional leads to the key lookup. For amazon-bedrock with no variables of
        // its own, a false here keeps it out of the list, although its key lookup would answer a
        // marker.
        if (ambient ? *ambient : key_from_env(provider).has_value())
            listed.emplace_back(std::string(provider), CredentialKind::Environment);
    }
    // Puts stored and environment entries into one order by provider name.
    std::sort(listed.begin(), listed.end());
    return listed;
}

// Mode 0700 leaves the folder to its owner alone. Failure is not reported, so a caller cannot tell
// whether the mode was applied.
void set_private_dir_mode(const fs::path& folder) { set_mode_ignoring_errors(folder, 0700); }

void set_private_file_mode(const fs::path& file) { set_mode_ignoring_errors(file, 0600); }

}  // namespace moxel
