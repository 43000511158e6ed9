#pragma once
// A new file beside a target, written whole and then moved into the target's place in one step,
// so that readers and failures see the old content or the new, never a part.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

class TemporaryFile {
  public:
    // Creates ".NAME.xxxxxxxx.tmp" beside `target` (another name when one is taken), with `mode`
    // through the umask.
    static Result<TemporaryFile> create_beside(const std::filesystem::path& target, mode_t mode);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    // Removes the file unless it was renamed into place.
    ~TemporaryFile();

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // Writes all of `bytes` and closes the file; with `flush_to_disk`, fsync first, so that a
    // crash after the rename cannot leave an empty file behind.
    Status write_and_close(std::string_view bytes, bool flush_to_disk);

    // Renames the file over `target`. False, with errno set, when it cannot be; the file stays.
    bool rename_to(const std::filesystem::path& target);
    // Gives the file the name `target` as well, only if that name is free (unlike a rename). False,
    // with errno set, otherwise. The temporary name is still removed when this is dropped.
    bool link_to(const std::filesystem::path& target) const;

  private:
    TemporaryFile(UniqueFd fd, std::filesystem::path path);

    UniqueFd fd_;
    std::filesystem::path path_;
};

// Replaces `path` (or creates it) with a file of `mode` (through the umask) holding `bytes`: the
// bytes are written to a temporary file beside it, flushed to disk and renamed over `path`, and
// the folder is flushed too. The folder must exist. When `path` is a symbolic link, the file it
// leads to is replaced (or created) so, and the link stays. Errors are the system's texts.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode);

}  // namespace moxel
