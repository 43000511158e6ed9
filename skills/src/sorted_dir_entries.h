#pragma once
// Folder listings for resource discovery, which skips whatever it cannot read.
#include <filesystem>
#include <vector>

namespace moxel {

// The folder's entries in byte order of their names, so that the first-wins rules of discovery
// do not depend on the file system's listing order. Empty when the folder cannot be listed;
// entries that fail to list are left out.
std::vector<std::filesystem::directory_entry> sorted_dir_entries(const std::filesystem::path& dir);

// File-type tests that follow symbolic links and count every error as "no".
bool is_regular_file_quiet(const std::filesystem::path& path);
bool is_directory_quiet(const std::filesystem::path& path);
// The same for a listed entry, using the type the listing gave when it is not a link.
bool is_regular_file_quiet(const std::filesystem::directory_entry& entry);
bool is_directory_quiet(const std::filesystem::directory_entry& entry);

}  // namespace moxel
