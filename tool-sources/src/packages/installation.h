#pragma once
// Making a declared package present on disk, and listing the declared packages with their folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/src/result.h"
#include "tool-sources/src/packages/manifest.h"

namespace moxel {

struct InstalledPackage {
    std::string name;
    Dependency dependency;
    // The package's folder when it exists as a folder.
    std::optional<std::filesystem::path> root;

    bool operator==(const InstalledPackage&) const = default;
};

// The folder a dependency uses: a path dependency resolved against the project folder, or the
// git cache folder of a git dependency (whether or not it holds a clone).
std::filesystem::path dependency_folder(const std::filesystem::path& config_dir,
                                        const std::filesystem::path& project_dir,
                                        const Dependency& dependency);

// Makes the package present and gives its folder. A path dependency must name an existing folder
// ("path source not found: {}"). A git dependency must have a source that may be cloned (see
// git_clone_address); an existing clone is updated, otherwise it is cloned with depth one (its
// parent folders created: "cannot create {}: {}") and switched to the rev when one is given.
Result<std::filesystem::path> ensure_package(const std::filesystem::path& config_dir,
                                             const std::filesystem::path& project_dir,
                                             const Dependency& dependency);

// One row per dependency of the project's manifest, in name order; an invalid manifest lists
// nothing.
std::vector<InstalledPackage> list_packages(const std::filesystem::path& config_dir,
                                            const std::filesystem::path& project_dir);
// The same for a manifest already read.
std::vector<InstalledPackage> list_packages(const std::filesystem::path& config_dir,
                                            const std::filesystem::path& project_dir,
                                            const Manifest& manifest);

}  // namespace moxel
