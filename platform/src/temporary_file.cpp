/*
 * Replaces a file by creating a uniquely named one in the same folder, filling it, and renaming it
 * over the target. A TemporaryFile owns both descriptor and name: a non-empty path means the
 * destructor still has a file to unlink, so every early error return cleans up by itself. The
 * order is create, write and close, then rename or link.
 */
#include "platform/src/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/src/random_bytes.h"
#include "platform/src/system_error_text.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {

namespace fs = std::filesystem;

TemporaryFile::TemporaryFile(UniqueFd fd, fs::path path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

// The source's path is explicitly emptied, since a moved-from path has no guaranteed value and its
// destructor would otherwise unlink the file now owned here.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

Result<TemporaryFile> TemporaryFile::create_beside(const fs::path& target, mode_t mode) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Starting at EEXIST lets the loop begin. Any other error ends it at once, while 100 taken
    // names in a row return the text for EEXIST.
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string name = "." + target.filename().string() + ".";
        // The size of the array counts its terminating NUL, hence the minus one: 36 letters and
        // digits.
        for (int i = 0; i < 8; ++i) name.push_back(kLetters[random_u32() % (sizeof kLetters - 1)]);
        name += ".tmp";
        fs::path candidate = target.parent_path() / name;
        // O_EXCL makes the open fail on a name that exists, even as a symbolic link, so no
        // existing file is opened.
        UniqueFd fd(
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (fd) return TemporaryFile(std::move(fd), std::move(candidate));
        error = errno;
    }
    return fail(system_error_text(error));
}

Status TemporaryFile::write_and_close(std::string_view bytes, bool flush_to_disk) {
    if (auto written = write_fd_fully(fd_.get(), bytes); !written) return written;
    if (flush_to_disk && ::fsync(fd_.get()) != 0) return fail(system_error_text(errno));
    // Ownership is released before the close, so the destructor of `fd_` does not close the same
    // number again. The close is checked because it can report a late write error.
    if (::close(fd_.release()) != 0) return fail(system_error_text(errno));
    return {};
}

bool TemporaryFile::rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    // With the path empty, the destructor leaves the renamed file alone.
    path_.clear();
    return true;
}

bool TemporaryFile::link_to(const fs::path& target) const {
    return ::link(path_.c_str(), target.c_str()) == 0;
}

namespace {

// Where a write to `path` lands: `path` itself, or the end of its chain of symbolic links (which
// need not exist yet).
Result<fs::path> final_target(const fs::path& path) {
    fs::path current = path;
    for (int links = 0; links < 40; ++links) {  // as many as the system follows
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // Nothing has this name yet, so the write will create it here.
            if (errno == ENOENT) return current;
            return fail(system_error_text(errno));
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::string names(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), names.data(), names.size());
        if (length < 0) return fail(system_error_text(errno));
        names.resize(static_cast<std::size_t>(length));
        const fs::path next(names);
        // A relative link counts from the folder holding it: "/a/rc" containing "dots/rc" leads to
        // "/a/dots/rc".
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return fail(system_error_text(ELOOP));
}

}  // namespace

Status replace_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode,
                               AtLink at_link) {
    // Links are resolved first so that the temporary file lies in the final target's folder; a
    // rename cannot cross file systems.
    auto target = at_link == AtLink::WriteThrough ? final_target(path) : Result<fs::path>(path);
    if (!target) return fail(std::move(target.error()));
    auto temporary = TemporaryFile::create_beside(*target, mode);
    if (!temporary) return fail(std::move(temporary.error()));
    if (auto written = temporary->write_and_close(bytes, true); !written) return written;
    if (!temporary->rename_to(*target)) return fail(system_error_text(errno));
    // Make the rename itself durable; a failure here loses nothing that was promised.
    const fs::path folder = target->parent_path();
    // A bare file name has an empty parent path, which stands for the current directory.
    UniqueFd folder_fd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd) (void)::fsync(folder_fd.get());
    return {};
}

}  // namespace moxel
