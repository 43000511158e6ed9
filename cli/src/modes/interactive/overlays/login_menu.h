#pragma once
// The data behind the login dialog and the logout commands: provider rows with their display
// names and how each is authenticated now, and the removal of a stored credential.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/src/auth_store.h"
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/logout_picker.h"

namespace moxel {

struct LoginProviderRow {
    std::string id;        // as in auth.json and the model catalog
    std::string name;      // the display name
    std::string status;    // how it is authenticated now, beginning with a blank
    bool api_key = false;  // leads to key entry; otherwise a subscription login
};

std::string provider_display_name(std::string_view provider);

// The status text of a provider in the API-key list or the subscription list. An environment key
// is named by its variable, never shown.
std::string provider_status_text(const std::filesystem::path& config_folder,
                                 std::string_view provider, bool api_key_mode);

// Every catalog provider but the subscription-only ones (API-key list), or the three
// subscription logins; sorted by name, case-insensitively first.
std::vector<LoginProviderRow> login_provider_list(const std::filesystem::path& config_folder,
                                                  bool api_key_mode);

// The stored credentials (environment keys are not), for the logout picker.
std::vector<LogoutEntry> logout_entries(
    const std::vector<std::pair<std::string, CredentialKind>>& configured);

// Removes the provider's stored credential (and, for Copilot, its model cache); the outcome is
// the notice.
void logout_provider(InteractiveApp& app, std::string_view provider);

}  // namespace moxel
