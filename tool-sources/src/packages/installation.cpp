/*
 * Puts declared packages on disk and reports which of them are there. Both ensure_package and
 * list_packages find the place through dependency_folder, so a package is looked for where it was
 * installed. ensure_package may run git and create folders, while list_packages reads the manifest
 * and checks for folders without fetching anything.
 */
#include "tool-sources/src/packages/installation.h"

#include <fmt/format.h>

#include <system_error>

#include "config/src/file_ops.h"
#include "config/src/user_path.h"
#include "platform/src/utf8.h"
#include "tool-sources/src/packages/git_commands.h"
#include "tool-sources/src/packages/git_source.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// The error code overload does not throw; a path that is missing or cannot be examined counts as
// no folder.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

fs::path dependency_folder(const fs::path& config_dir, const fs::path& project_dir,
                           const Dependency& dependency) {
    if (const auto* path = std::get_if<PathDependency>(&dependency)) {
        return resolve_user_path(project_dir, path->path);
    }
    return package_cache_dir(config_dir, std::get<GitDependency>(dependency).git);
}

Result<fs::path> ensure_package(const fs::path& config_dir, const fs::path& project_dir,
                                const Dependency& dependency) {
    const fs::path folder = dependency_folder(config_dir, project_dir, dependency);
    // A path dependency is used where it lies: nothing is copied or created.
    if (std::holds_alternative<PathDependency>(dependency)) {
        if (is_folder(folder)) return folder;
        return fail(fmt::format("path source not found: {}", decode_utf8_lossy(folder.native())));
    }

    const GitDependency& git = std::get<GitDependency>(dependency);
    // Checked before looking for a clone, so a refused source is not updated either, even if its
    // folder already exists.
    auto address = git_clone_address(git.git);
    if (!address) return fail(address.error());

    // A folder without a ".git" directory does not count as a clone and goes on to the clone step,
    // where git itself refuses a folder that is not empty.
    if (is_folder(folder / ".git")) {
        if (auto updated = update_git_checkout(folder, git.rev); !updated) {
            return fail(updated.error());
        }
        return folder;
    }

    const fs::path parent = folder.parent_path();
    // Only the parent is created here; git clone makes the last folder itself.
    if (auto created = ensure_dir(parent); !created) {
        return fail(fmt::format("cannot create {}: {}", decode_utf8_lossy(parent.native()),
                                created.error()));
    }
    // The "--" ends the options, so neither the address nor the folder can be read as one.
    if (auto cloned = run_git({"clone", "--depth", "1", "--", *address, folder.native()});
        !cloned) {
        return fail(cloned.error());
    }
    if (git.rev) {
        // The clone stays even when the rev cannot be checked out.
        if (auto switched = check_out_rev(folder, *git.rev); !switched) {
            // The next call finds ".git" and tries the rev again through update_git_checkout.
            return fail(switched.error());
        }
    }
    return folder;
}

std::vector<InstalledPackage> list_packages(const fs::path& config_dir,
                                            const fs::path& project_dir) {
    return list_packages(config_dir, project_dir, manifest_or_empty(read_manifest(project_dir)));
}

std::vector<InstalledPackage> list_packages(const fs::path& config_dir, const fs::path& project_dir,
                                            const Manifest& manifest) {
    std::vector<InstalledPackage> packages;
    for (const auto& [name, dependency] : manifest.dependencies) {
        fs::path folder = dependency_folder(config_dir, project_dir, dependency);
        std::optional<fs::path> root;
        // A missing folder leaves root empty, but the package is still listed.
        if (is_folder(folder)) root = std::move(folder);
        packages.push_back({name, dependency, std::move(root)});
    }
    return packages;
}

}  // namespace moxel
