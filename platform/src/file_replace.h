#pragma once
// Replacing the whole content of a file so that a failure never leaves it truncated or half
// written.
#include <filesystem>
#include <string_view>

#include "platform/src/result.h"

namespace moxel {

// Writes `bytes` as the new content of `path`, created when missing (mode 0666 before the umask).
// The bytes go to a temporary file beside the target, which is then renamed over it: readers and
// failures see the old content or the new, never a part. A symbolic link is followed to its
// target, whose mode (and, where allowed, owner) the new file keeps. The file is written in place
// instead when it has more than one hard link, is not a regular file, when its owner cannot be
// kept, or when no temporary file can be made beside it; a regular file written in place is
// still never cut short by a lack of room: the new content is written whole, or the call fails
// and the old content stays (a new file is removed again). A file this process may not open for
// writing is left unchanged and gives the system's error. Errors are the system's texts.
//
// With `regular_files_only`, a FIFO, a device or a socket in place of the file is refused with
// "not a regular file" instead of written to (opening a FIFO for writing waits for a reader).
struct ReplaceOptions {
    bool regular_files_only = false;
};
Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes,
                             ReplaceOptions options = {});

}  // namespace moxel
