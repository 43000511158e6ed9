#include "config/src/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/src/fs.h"
#include "platform/src/unique_fd.h"

namespace moxel {

Status ensure_dir(const std::filesystem::path& folder) { return create_directories(folder, 0777); }

Status write_file(const std::filesystem::path& path, std::string bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) return fail(system_error_text(errno));
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd.release()) != 0) return fail(system_error_text(errno));
    return {};
}

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace moxel
