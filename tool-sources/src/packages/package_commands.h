#pragma once
// The work behind the package subcommands (install, remove, update, list), so that the command
// line only prints.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"
#include "tool-sources/src/packages/installation.h"
#include "tool-sources/src/packages/manifest.h"

namespace moxel {

struct InstallRequest {
    std::string name;
    Dependency dependency;

    bool operator==(const InstallRequest&) const = default;
};

// The dependency and name that `install <source>` declares. A source beginning with ".", "/" or
// "~" is a path source named by its last component; any other is a git source, "address@rev"
// split at its last "@" unless that "@" is the first character, follows "git" (an ssh user) or
// is followed by a "/"; it is named by the last segment of its repository path. "package" stands
// in for a name that cannot be found.
InstallRequest install_request_from_source(std::string_view source);

// Refuses a git dependency whose cache folder lies inside, or contains, the cache folder of
// another declared git package (a package of the same name is being replaced, so it does not
// count).
Status check_install_conflicts(const std::filesystem::path& config_dir, const Manifest& manifest,
                               std::string_view name, const Dependency& dependency);

// Deletes the cached clone of the declared package `name` when it is a git dependency. Only a
// folder that holds ".git" and has no other declared package's folder in it (or at it) is
// deleted; anything else is left alone. The error is "cannot remove {}: {}".
Status remove_package_clone(const std::filesystem::path& config_dir,
                            const std::filesystem::path& project_dir, const Manifest& manifest,
                            std::string_view name);

enum class PackageUpdateResult { updated, installed, path, failed };

struct PackageUpdate {
    std::string name;
    PackageUpdateResult result = PackageUpdateResult::updated;
    // The failure's text for `failed`.
    std::string error;

    bool operator==(const PackageUpdate&) const = default;
};

// Updates every dependency of the manifest (only `target` when given), in name order: a path
// dependency is left alone, an existing clone is fetched again (and switched to its rev), a
// missing one is cloned.
std::vector<PackageUpdate> update_packages(const std::filesystem::path& config_dir,
                                           const std::filesystem::path& project_dir,
                                           const Manifest& manifest,
                                           const std::optional<std::string>& target);

// "path {path}", "git {address}" or "git {address}@{rev}".
std::string dependency_source_text(const Dependency& dependency);

// What `list` prints: a header and one row per package (name padded to 24 characters, status
// "ok" or "missing" padded to 8, source), or "(no packages declared in moxel.toml)".
std::string package_list_text(const std::vector<InstalledPackage>& packages);

}  // namespace moxel
