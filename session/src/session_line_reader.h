#pragma once
// Reading a session file line by line through a small buffer, for listings that scan many files.
// Lines are split at LF with one trailing CR removed; blank lines (white space only) are skipped
// wherever they stand.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

struct SessionLine {
    std::string text;
    std::uint64_t offset = 0;  // of the line's first byte in the file
    std::uint64_t number = 0;  // counted from 1, blank lines included
    // False for a last line that ends without a line feed: possibly cut short by a crash.
    bool terminated = true;
};

class SessionLineReader {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    // Fails with the system's text when the file cannot be opened; a FIFO, a device or a folder
    // fails with "not a regular file".
    static Result<SessionLineReader> open(const std::filesystem::path& path,
                                          std::size_t buffer_size = kBufferSize);

    Result<std::optional<SessionLine>> next_nonblank_line();
    // How many bytes of the file have been read so far.
    std::uint64_t bytes_read() const { return buffer_offset_ + end_; }
    // The modification time from the open file.
    const struct timespec& modified() const { return modified_; }

  private:
    SessionLineReader(UniqueFd fd, struct timespec modified, std::size_t buffer_size);
    Result<std::optional<SessionLine>> next_line();
    // A line this long is measured to its end before more of it is gathered, so that it takes
    // one block of its size instead of growing by doublings (a copy of all so far each, and on a
    // virtual machine a costly fault for every fresh page).
    static constexpr std::size_t kLongLine = std::size_t{1} << 20;
    void reserve_rest_of_line(std::string& text);

    UniqueFd fd_;
    struct timespec modified_ {};
    std::unique_ptr<char[]> buffer_;
    std::size_t buffer_size_;
    std::uint64_t buffer_offset_ = 0;  // of buffer_[0] in the file
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t lines_ = 0;  // handed out so far, blank ones included
    bool at_eof_ = false;
};

inline Result<SessionLineReader> open_session_reader(const std::filesystem::path& path) {
    return SessionLineReader::open(path);
}

inline Result<std::optional<SessionLine>> next_nonblank_line(SessionLineReader& reader) {
    return reader.next_nonblank_line();
}

// Whether the line holds nothing but white space.
bool is_blank_line(std::string_view line);

}  // namespace moxel
