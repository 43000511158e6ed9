/*
 * Collects the folders that hold each installed package's resources, one list per type. A
 * package's own manifest supplies the folder names; a listed name passes a check on its text and
 * then one on the disk before its folder is appended. Failures along the way shorten the lists and
 * are not reported.
 */
#include "tool-sources/src/packages/resource_dirs.h"

#include <algorithm>
#include <system_error>

#include "tool-sources/src/packages/installation.h"
#include "tool-sources/src/packages/manifest.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Looks at the text alone, so "a/../b" is refused even though it would resolve inside. The
// absolute test matters because root / "/x" drops the root and yields "/x".
bool stays_in_package(std::string_view name) {
    const fs::path path(name);
    if (path.is_absolute()) return false;
    return std::none_of(path.begin(), path.end(),
                        [](const fs::path& part) { return part == ".."; });
}

// True when `folder` is an existing folder whose real location is the root or below it.
bool is_folder_inside(const fs::path& real_root, const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    const fs::path real = fs::canonical(folder, error);
    if (error) return false;
    // Both sides must have their links resolved for this to hold. Running out of root components
    // means a match: "/p/a" holds "/p/a/b" but not "/p/ab".
    return std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end()).first ==
           real_root.end();
}

}  // namespace

std::vector<fs::path> package_type_dirs(const fs::path& root, const std::vector<std::string>& names,
                                        const std::string& convention) {
    std::vector<fs::path> dirs;
    std::error_code error;
    const fs::path real_root = fs::canonical(root, error);
    if (error) return dirs;

    // The convention applies to an empty list alone: if every listed name is rejected, the result
    // stays empty.
    if (names.empty()) {
        const fs::path folder = root / convention;
        if (is_folder_inside(real_root, folder)) dirs.push_back(folder);
        return dirs;
    }
    for (const std::string& name : names) {
        if (!stays_in_package(name)) continue;
        const fs::path folder = root / name;
        if (is_folder_inside(real_root, folder)) dirs.push_back(folder);
    }
    return dirs;
}

PackageResourceDirs package_resource_dirs(const fs::path& config_dir, const fs::path& project_dir) {
    PackageResourceDirs dirs;
    for (const InstalledPackage& package : list_packages(config_dir, project_dir)) {
        if (!package.root) continue;
        const fs::path& root = *package.root;
        // Each type falls back by itself, so a table that lists skills and nothing else still gets
        // the convention folders for the other three.
        const MoxelTable table =
            manifest_or_empty(read_manifest(root)).moxel.value_or(MoxelTable{});
        const auto append = [&](std::vector<fs::path>& into, const std::vector<std::string>& names,
                                const std::string& convention) {
            for (fs::path& folder : package_type_dirs(root, names, convention)) {
                into.push_back(std::move(folder));
            }
        };
        append(dirs.skills, table.skills, "skills");
        append(dirs.prompts, table.prompts, "prompts");
        append(dirs.themes, table.themes, "themes");
        append(dirs.plugins, table.plugins, "plugins");
    }
    return dirs;
}

}  // namespace moxel
