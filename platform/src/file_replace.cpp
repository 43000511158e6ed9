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

// Writes `bytes` at `offset`, retrying short writes and interruptions.
Status write_at(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return fail(system_error_text(errno));
        if (wrote == 0) return fail(system_error_text(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
        offset += wrote;
    }
    return {};
}

// Gives an open regular file the content `bytes` without ever losing the old content to a lack
// of room: the room is reserved first where the file system can, the part past the old end is
// written next and undone when it fails, and only then are the old bytes overwritten (which
// needs no new room) and the rest cut off.
Status overwrite_regular_file(int fd, std::string_view bytes, off_t old_size) {
    const auto new_size = static_cast<off_t>(bytes.size());
    if (new_size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR)
        return fail(system_error_text(errno));
    if (new_size > old_size) {
        const auto tail = bytes.substr(static_cast<std::size_t>(old_size));
        if (auto written = write_at(fd, tail, old_size); !written) {
            // Also frees what the reservation took past the old end.
            [[maybe_unused]] const int undone = ::ftruncate(fd, old_size);
            return written;
        }
        bytes = bytes.substr(0, static_cast<std::size_t>(old_size));
    }
    if (auto written = write_at(fd, bytes, 0); !written) return written;
    if (new_size < old_size && ::ftruncate(fd, new_size) != 0)
        return fail(system_error_text(errno));
    return {};
}

Status write_in_place(const fs::path& path, std::string_view bytes, ReplaceOptions options) {
    const bool checked = options.regular_files_only;
    // When checked: non-blocking until the type is known, so that a FIFO swapped in since the
    // caller looked neither stalls the open nor is written to. Never truncating on open: the old
    // content stays until the new one is sure to fit.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (checked ? O_NONBLOCK : 0);
    bool created = false;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd && errno == ENOENT) {
        fd = UniqueFd(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666));
        created = static_cast<bool>(fd);
    }
    if (!fd)
        return fail(checked && errno == ENXIO ? std::string(kNotRegular)
                                              : system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
    if (checked && !S_ISREG(info.st_mode)) return fail(std::string(kNotRegular));
    Status written = S_ISREG(info.st_mode) ? overwrite_regular_file(fd.get(), bytes, info.st_size)
                                           : write_fd_fully(fd.get(), bytes);
    if (written && ::close(fd.release()) != 0) written = fail(system_error_text(errno));
    // A file that did not exist before is not left behind half written.
    if (!written && created) ::unlink(path.c_str());
    return written;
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
