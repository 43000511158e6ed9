#pragma once
// Small file-system layer: whole-file reads that refuse devices and pipes, folder creation, and
// private files (mode 0600 in a 0700 folder) replaced atomically. Errors are the system's texts.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/result.h"
#include "platform/src/system_error_text.h"
#include "platform/src/temporary_file.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {

// Reads a whole regular file. A FIFO, a device or a folder fails with "not a regular file" (a
// configuration file must not hang or flood the reader).
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a missing file (or a missing folder on the way) is nothing, not an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Creates the folder and every missing parent with `mode` before the umask. A folder that exists
// already (or a link to one) is success; a file in its place is "File exists".
Status create_directories(const std::filesystem::path& path, mode_t mode = 0777);

// Creates the folder (new parents as create_directories does, the folder itself with mode 0700)
// and then sets its mode to 0700, ignoring errors of that last step (a folder of another owner).
Status ensure_private_dir(const std::filesystem::path& path);

// Sets the permission bits, ignoring every error.
void set_mode_ignoring_errors(const std::filesystem::path& path, mode_t mode);

// Replaces `path` with a file of mode 0600 holding `bytes`: a temporary file (private from its
// first byte) in the same folder is written, flushed to disk and renamed over `path`, so readers
// see the old or the new content, never a part. The folder must exist. `at_link`: what becomes of
// a symbolic link at `path`.
Status write_private_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     AtLink at_link = AtLink::Replace);

}  // namespace moxel
