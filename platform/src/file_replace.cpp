#include "platform/src/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/src/fs.h"
#include "platform/src/temporary_file.h"
#include "platform/src/unique_fd.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotRegular = "not a regular file";

Status write_in_place(const fs::path& path, std::string_view bytes, ReplaceOptions options) {
    const bool checked = options.regular_files_only;
    // When checked: non-blocking and not truncating until the type is known, so that a FIFO
    // swapped in since the caller looked neither stalls the open nor is written to.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (checked ? O_NONBLOCK : O_TRUNC);
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd)
        return fail(checked && errno == ENXIO ? std::string(kNotRegular)
                                              : system_error_text(errno));
    if (checked) {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
        if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegular));
        if (::ftruncate(fd.get(), 0) != 0) return fail(system_error_text(errno));
    }
    if (auto written = write_fd_fully(fd.get(), bytes); !written) return written;
    if (::close(fd.release()) != 0) return fail(system_error_text(errno));
    return {};
}

// The file a chain of symbolic links ends at (the last name when it does not exist yet).
Result<fs::path> follow_links(fs::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::error_code error;
        fs::path target = fs::read_symlink(path, error);
        if (error) return fail(error.message());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail(system_error_text(ELOOP));
}

// Gives the temporary file the mode and owner of the file it replaces. False when the owner
// cannot be kept (a file of another user that we may write to).
bool copy_metadata(int fd, const struct stat& original) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) return false;
    if (created.st_uid != original.st_uid || created.st_gid != original.st_gid) {
        if (::fchown(fd, original.st_uid, original.st_gid) != 0) return false;
    }
    return ::fchmod(fd, original.st_mode & 07777) == 0;
}

}  // namespace

Status replace_file_contents(const fs::path& path, std::string_view bytes, ReplaceOptions options) {
    auto followed = follow_links(path);
    if (!followed) return fail(std::move(followed.error()));
    std::error_code error;
    const fs::path target = fs::absolute(*followed, error);
    if (error) return fail(error.message());

    struct stat original {};
    const bool exists = ::stat(target.c_str(), &original) == 0;
    if (exists && options.regular_files_only && !S_ISREG(original.st_mode))
        return fail(S_ISDIR(original.st_mode) ? system_error_text(EISDIR)
                                              : std::string(kNotRegular));
    if (exists && (!S_ISREG(original.st_mode) || original.st_nlink > 1))
        return write_in_place(target, bytes, options);

    // The rename needs only the folder's permission: refuse a write-protected file as opening it
    // for writing would.
    if (exists) {
        UniqueFd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!probe) return fail(system_error_text(errno));
    }

    // A new file gets 0666 through the umask like any created file; a replaced one its own mode.
    auto temporary = TemporaryFile::create_beside(target, exists ? 0600 : 0666);
    if (!temporary) return write_in_place(target, bytes, options);
    if (exists && !copy_metadata(temporary->fd(), original))
        return write_in_place(target, bytes, options);
    if (auto written = temporary->write_and_close(bytes, false); !written) return written;
    // A target that cannot be replaced by a rename (a bind mount, for one) is written in place.
    if (!temporary->rename_to(target)) return write_in_place(target, bytes, options);
    return {};
}

}  // namespace moxel
