#pragma once
// The user's home folder: HOME when it is set and not empty, else the password database entry of
// the current user id. Looked up afresh on every call.
#include <filesystem>
#include <optional>

namespace moxel {

std::optional<std::filesystem::path> home_dir();

}  // namespace moxel
