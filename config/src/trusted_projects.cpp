/*
 * The working folder is resolved once, and each listed folder is then resolved and its named parts
 * compared with the leading parts of the working folder. An empty list trusts nothing.
 */
#include "config/src/trusted_projects.h"

#include <algorithm>
#include <system_error>

namespace moxel {

namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(path, error);
    // A link loop, for instance, makes the lookup fail; the path is then tidied as text with its
    // links unresolved.
    return error ? path.lexically_normal() : real;
}

bool is_within(const fs::path& folder, const fs::path& path) {
    // "/a/" normalises with an empty last part; compare the named parts only.
    std::vector<fs::path> parts;
    for (const fs::path& part : folder)
        if (!part.empty()) parts.push_back(part);
    auto it = path.begin();
    for (const fs::path& part : parts) {
        while (it != path.end() && it->empty()) ++it;
        if (it == path.end() || *it != part) return false;
        ++it;
    }
    return true;
}

}  // namespace

bool is_trusted_project(const std::vector<std::string>& trusted_folders, const fs::path& cwd) {
    const fs::path here = resolved(cwd);
    return std::any_of(
        trusted_folders.begin(), trusted_folders.end(), [&](const std::string& folder) {
            // A relative entry never matches, as its meaning would depend on the process's current
            // folder.
            return fs::path(folder).is_absolute() && is_within(resolved(folder), here);
        });
}

}  // namespace moxel
