#pragma once
// The file operations that the tools and the writers of configuration files share.
#include <filesystem>
#include <string>

#include "platform/src/result.h"

namespace moxel {

// Creates the folder and every missing parent (mode 0777 before the umask). An existing folder
// is success; anything else that stops it (a file of that name, no permission) is the system's
// error text.
Status ensure_dir(const std::filesystem::path& folder);

// Creates or truncates the file (mode 0666 before the umask) and writes the whole buffer.
Status write_file(const std::filesystem::path& path, std::string bytes);

// True when the metadata of the path can be read, following symbolic links: a broken link, a
// missing file and any error are false.
bool path_exists(const std::filesystem::path& path);

}  // namespace moxel
