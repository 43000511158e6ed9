#pragma once
// The resource folders (skills, prompts, themes, plugins) that the installed packages contribute.
#include <filesystem>
#include <string>
#include <vector>

namespace moxel {

struct PackageResourceDirs {
    std::vector<std::filesystem::path> skills;
    std::vector<std::filesystem::path> prompts;
    std::vector<std::filesystem::path> themes;
    std::vector<std::filesystem::path> plugins;

    bool operator==(const PackageResourceDirs&) const = default;
};

// The folders of one resource type in a package: each listed name that is an existing folder, in
// list order, or, when the list is empty, the convention folder if it exists. A folder must stay
// inside the package: names that are absolute or contain ".." are skipped, and so is a folder
// whose real location (links resolved) lies outside the package root.
std::vector<std::filesystem::path> package_type_dirs(const std::filesystem::path& root,
                                                     const std::vector<std::string>& names,
                                                     const std::string& convention);

// The resource folders of every declared package that exists, in the manifest's name order; each
// package's own moxel.toml says where its resources are (the convention folders when it has no
// [moxel] table). Never fails: whatever cannot be read contributes nothing.
PackageResourceDirs package_resource_dirs(const std::filesystem::path& config_dir,
                                          const std::filesystem::path& project_dir);

}  // namespace moxel
