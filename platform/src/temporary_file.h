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

// What replacing a file does with a symbolic link in its place.
enum class AtLink {
    // The link itself is replaced: a link planted where a new file goes never redirects it.
    Replace,
    // The file the link leads to (through any chain of links) is replaced, or created, and the
    // link stays: a configuration file kept in a dotfiles folder and linked into place.
    WriteThrough,
};

// Replaces `path` (or creates it) with a file of `mode` (through the umask) holding `bytes`: the
// bytes are written to a temporary file beside it, flushed to disk and renamed over `path`, and
// the folder is flushed too. The folder must exist. Errors are the system's texts.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode, AtLink at_link = AtLink::Replace);

}  // namespace moxel
