#pragma once
// auth.json: the stored credentials, one per provider, in the configuration folder. Every
// operation reads the file afresh. Writes take auth.json.lock, re-read the file and replace it
// atomically (through a symbolic link: the file it leads to) with a file of mode 0600 in a
// folder of mode 0700, so concurrent processes lose no credential and readers never see half a
// file.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/src/auth_lock.h"
#include "auth/src/credential.h"
#include "platform/src/result.h"

namespace moxel {

// Sorted by provider name in byte order.
using CredentialMap = std::map<std::string, Credential>;

// How a provider is authenticated; the numbers are those of the status listing.
enum class CredentialKind { StoredApiKey = 0, StoredOAuth = 1, Environment = 2, None = 3 };

// "auth.json (api_key)", "auth.json (oauth)", "env"; empty for None (it is not listed).
std::string_view credential_kind_display(CredentialKind kind);

// A provider's key from the environment (api_key_from_env of the model layer).
using EnvKeyLookup = std::function<std::optional<std::string>(std::string_view provider)>;

std::filesystem::path auth_json_path(const std::filesystem::path& config_folder);
std::filesystem::path auth_lock_path(const std::filesystem::path& config_folder);

// The file's credentials: empty when there is no file; "cannot read auth.json: {}" when it cannot
// be read or does not parse (a syntax error, a root that is not an object, an unknown type, a
// missing or mistyped field).
Result<CredentialMap> read_auth_file(const std::filesystem::path& config_folder);

// For lookups: read_auth_file, with a file that does not load read as no credentials.
CredentialMap load_auth_file(const std::filesystem::path& config_folder);

// The file's exact text: two-space indented, providers sorted, no final line feed; "{}" when
// empty.
std::string auth_file_text(const CredentialMap& credentials);

// Replaces the whole file. The callers hold the lock; the error is the system's text.
Status save_auth_file(const std::filesystem::path& config_folder, const CredentialMap& credentials);

// Insert or replace one provider's credential. The key is stored exactly as given (not
// resolved). An existing file that does not load is refused, never replaced.
Status store_api_key(const std::filesystem::path& config_folder, std::string_view provider,
                     std::string_view key);
Status store_oauth_credential(const std::filesystem::path& config_folder, std::string_view provider,
                              const OAuthFields& fields);
// The same under a lock the caller already holds: the write-back of a token refresh.
Status store_oauth_credential(const std::filesystem::path& config_folder, std::string_view provider,
                              const OAuthFields& fields, const AuthLock& held);

// Whether an entry was removed; when none was, the file is left untouched.
Result<bool> remove_credential(const std::filesystem::path& config_folder,
                               std::string_view provider);

// A stored credential (whatever its expiry), else a key from the environment, else none.
CredentialKind auth_status_of(const std::filesystem::path& config_folder, std::string_view provider,
                              const EnvKeyLookup& key_from_env);

// The stored providers, and those of the known providers with a key in the environment (for
// amazon-bedrock and google-vertex: with one of their own variables set); sorted.
std::vector<std::pair<std::string, CredentialKind>> list_configured_providers(
    const std::filesystem::path& config_folder, const EnvKeyLookup& key_from_env);

// Permission bits 0700 and 0600; errors are ignored.
void set_private_dir_mode(const std::filesystem::path& folder);
void set_private_file_mode(const std::filesystem::path& file);

}  // namespace moxel
