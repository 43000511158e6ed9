#include "platform/src/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/src/fs.h"
#include "platform/src/random_bytes.h"
#include "platform/src/unique_fd.h"

namespace moxel {

namespace fs = std::filesystem;

namespace {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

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
    if (auto written = write_all(fd.get(), bytes); !written) return written;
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

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // A new file beside `target`; `mode` goes through the umask. False when none can be made.
    bool create(const fs::path& target, mode_t mode) {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "." + target.filename().string() + ".";
            for (int i = 0; i < 8; ++i)
                name.push_back(kLetters[random_u32() % (sizeof kLetters - 1)]);
            name += ".tmp";
            fs::path candidate = target.parent_path() / name;
            const int fd =
                ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
            if (fd >= 0) {
                fd_.reset(fd);
                path_ = std::move(candidate);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int fd() const { return fd_.get(); }

    Status close() {
        if (::close(fd_.release()) != 0) return fail(system_error_text(errno));
        return {};
    }

    bool rename_to(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

  private:
    UniqueFd fd_;
    fs::path path_;
};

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

    TemporaryFile temporary;
    // A new file gets 0666 through the umask like any created file; a replaced one its own mode.
    if (!temporary.create(target, exists ? 0600 : 0666))
        return write_in_place(target, bytes, options);
    if (exists && !copy_metadata(temporary.fd(), original))
        return write_in_place(target, bytes, options);
    if (auto written = write_all(temporary.fd(), bytes); !written) return written;
    if (auto closed = temporary.close(); !closed) return closed;
    // A target that cannot be replaced by a rename (a bind mount, for one) is written in place.
    if (!temporary.rename_to(target)) return write_in_place(target, bytes, options);
    return {};
}

}  // namespace moxel
