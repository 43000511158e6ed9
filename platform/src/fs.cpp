/*
 * Whole-file reads, folder creation and private files on plain POSIX calls. The read functions
 * open the path, then check and read through that one descriptor. Folder creation tries mkdir
 * first and climbs to the parents only on ENOENT.
 */
#include "platform/src/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/src/temporary_file.h"
#include "platform/src/unique_fd.h"

namespace moxel {

namespace fs = std::filesystem;

namespace {

std::string last_error() { return system_error_text(errno); }

// Reads from an open descriptor; the outer Result tells a missing file apart.
Result<std::string> read_open_file(int fd) {
    // Checking the descriptor and not the path means that the file checked is the file read, even
    // if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(last_error());
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    std::string content;
    // The size is only a hint: the loop reads until end of file, so a file that grows or reports
    // size 0 is still read whole.
    if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check then refuses it.
int open_for_reading(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool is_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    UniqueFd fd(open_for_reading(path));
    if (!fd) return fail(last_error());
    return read_open_file(fd.get());
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
    UniqueFd fd(open_for_reading(path));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(last_error());
    }
    auto content = read_open_file(fd.get());
    if (!content) return fail(std::move(content.error()));
    return std::optional<std::string>(std::move(*content));
}

Status create_directories(const fs::path& path, mode_t mode) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), mode) == 0) return {};
    const int error = errno;
    if (error == EEXIST) {
        if (is_folder(path)) return {};
        return fail(system_error_text(EEXIST));
    }
    if (error != ENOENT) return fail(system_error_text(error));
    // A parent is missing: create the chain, then this folder.
    const fs::path without_slash = path.has_filename() ? path : path.parent_path();
    // For "a/b/", parent_path() gives "a/b", the same folder again, so the slash is dropped first
    // and the parent becomes "a".
    const fs::path parent = without_slash.parent_path();
    // Ends the recursion at a single relative name or at the root, which have no parent to create.
    if (parent.empty() || parent == without_slash) return fail(system_error_text(error));
    if (auto created = create_directories(parent, 0777); !created) return created;
    // EEXIST here means that something else made the entry since the first attempt; a folder is as
    // good as our own.
    if (::mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && is_folder(path))) return {};
    return fail(last_error());
}

Status ensure_private_dir(const fs::path& path) {
    if (auto created = create_directories(path, 0700); !created) return created;
    // mkdir leaves the mode of an existing folder alone, so it is set here in either case.
    set_mode_ignoring_errors(path, 0700);
    return {};
}

void set_mode_ignoring_errors(const fs::path& path, mode_t mode) {
    (void)::chmod(path.c_str(), mode);
}

Status write_private_file_atomically(const fs::path& path, std::string_view bytes, AtLink at_link) {
    return replace_file_atomically(path, bytes, 0600, at_link);
}

}  // namespace moxel
