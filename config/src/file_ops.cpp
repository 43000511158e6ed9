/*
 * Thin wrappers over POSIX calls that turn errno into a Status text or a plain bool.
 */
#include "config/src/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/src/fs.h"
#include "platform/src/unique_fd.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {

Status ensure_dir(const std::filesystem::path& folder) { return create_directories(folder, 0777); }

Status write_file(const std::filesystem::path& path, std::string bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) return fail(system_error_text(errno));
    if (auto written = write_fd_fully(fd.get(), bytes); !written) return written;
    // Closed by hand because close can report a delayed write error, which a destructor would
    // swallow. release gives up ownership first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) return fail(system_error_text(errno));
    return {};
}

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace moxel
