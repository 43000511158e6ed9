#pragma once
// Where the configuration lives. Computed afresh on every call: nothing is cached.
#include <filesystem>
#include <optional>
#include <string_view>

namespace moxel {

// MOXEL_CONFIG_DIR when it is set to a non-empty, valid UTF-8 value (used as given: not
// expanded, not made absolute); else ".moxel" in the home folder. With neither there is no
// folder: a relative ".moxel" would let the working folder (a cloned repository, say) supply
// models.json and its "!" commands. Creates nothing.
std::optional<std::filesystem::path> config_dir();

// What the start-up prints (after the "moxel: " prefix) when config_dir has no folder.
inline constexpr std::string_view kNoConfigDirMessage =
    "cannot find a home folder; set MOXEL_CONFIG_DIR";

// The manual pages: the configuration folder joined with "docs".
std::filesystem::path docs_dir(const std::filesystem::path& config_folder);

}  // namespace moxel
