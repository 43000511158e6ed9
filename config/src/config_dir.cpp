/*
 * Chooses the configuration folder from the environment first and the home folder second.
 */
#include "config/src/config_dir.h"

#include <cstdlib>

#include "platform/src/home_dir.h"
#include "platform/src/utf8.h"

namespace moxel {

std::optional<std::filesystem::path> config_dir() {
    const char* configured = std::getenv("MOXEL_CONFIG_DIR");
    // The null test must come first, as the others read the string. A rejected value falls through
    // to the home folder silently.
    if (configured != nullptr && configured[0] != '\0' && is_valid_utf8(configured))
        return std::filesystem::path(configured);
    if (auto home = home_dir()) return *home / ".moxel";
    return std::nullopt;
}

std::filesystem::path docs_dir(const std::filesystem::path& config_folder) {
    return config_folder / "docs";
}

}  // namespace moxel
