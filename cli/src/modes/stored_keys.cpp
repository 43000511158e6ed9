/*
 * Looks the provider's key up again at each call, in a configuration folder copied beforehand.
 */
#include "auth/src/credential_resolution.h"
#include "cli/src/modes/setup.h"

namespace moxel {

ApiKeyResolver stored_key_resolver(const std::filesystem::path& config_folder) {
    return [config_folder](const std::string& provider) {
        return get_api_key(config_folder, provider);
    };
}

}  // namespace moxel
