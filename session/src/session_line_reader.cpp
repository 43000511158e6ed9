/*
 * Hands out a regular file's lines one at a time through a buffer of fixed size. The bytes not yet
 * taken lie between begin_ and end_; next_line takes from them and refills the buffer when they
 * run out, gathering a line that spans refills piece by piece in its own string. A failed read
 * comes back as an error, the end of the file as an empty optional.
 */
#include "session/src/session_line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/src/fs.h"
#include "platform/src/unicode_space.h"

namespace moxel {

SessionLineReader::SessionLineReader(UniqueFd fd, struct timespec modified, std::size_t buffer_size)
    : fd_(std::move(fd)),
      modified_(modified),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)),
      buffer_size_(buffer_size) {}

Result<SessionLineReader> SessionLineReader::open(const std::filesystem::path& path,
                                                  std::size_t buffer_size) {
    // Non-blocking, so that a FIFO does not wait for a writer before the type check refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return fail(system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
    // The check is made on the open descriptor, so it holds for the very file that is read later.
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    return SessionLineReader(std::move(fd), info.st_mtim, buffer_size);
}

Result<std::optional<SessionLine>> SessionLineReader::next_line() {
    SessionLine line;
    // Right even when the buffer is used up: with buffer_offset_ 8192 and begin_ and end_ both
    // 8192, the line starts at 16384, where the next read begins.
    line.offset = buffer_offset_ + begin_;
    line.number = lines_ + 1;
    bool measured = false;
    for (;;) {
        if (begin_ < end_) {
            const char* start = buffer_.get() + begin_;
            const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
            if (newline) {
                line.text.append(start, static_cast<std::size_t>(newline - start));
                begin_ += static_cast<std::size_t>(newline - start) + 1;
                // Done on the gathered text, so a CR that ended one buffer is still removed when
                // its LF opens the next.
                if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
                ++lines_;
                return line;
            }
            line.text.append(start, end_ - begin_);
            // end_ must keep its value here: the look-ahead and the next refill both work out
            // their file position from it.
            begin_ = end_;
            if (!measured && line.text.size() >= kLongLine) {
                measured = true;
                reserve_rest_of_line(line.text);
            }
        }
        if (at_eof_) break;
        const ssize_t got = ::read(fd_.get(), buffer_.get(), buffer_size_);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (got == 0) {
            // Stays set, so further calls return nothing without reading again.
            at_eof_ = true;
            continue;
        }
        buffer_offset_ += end_;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    // No text here means that the file is empty or that its last line ended with a line feed.
    if (line.text.empty()) return std::nullopt;
    if (line.text.back() == '\r') line.text.pop_back();
    line.terminated = false;
    ++lines_;
    return line;
}

void SessionLineReader::reserve_rest_of_line(std::string& text) {
    // The buffer's bytes are all taken: it serves to look ahead, without moving the file's offset.
    std::uint64_t at = buffer_offset_ + end_;
    std::size_t rest = 0;
    for (;;) {
        const ssize_t got = ::pread(fd_.get(), buffer_.get(), buffer_size_, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end, or a failure that the reading itself will meet
        const auto size = static_cast<std::size_t>(got);
        if (const void* newline = std::memchr(buffer_.get(), '\n', size)) {
            rest += static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.get());
            break;
        }
        rest += size;
        at += size;
    }
    // This only sets room aside; the bytes are still appended by the normal reads.
    text.reserve(text.size() + rest);
}

Result<std::optional<SessionLine>> SessionLineReader::next_nonblank_line() {
    for (;;) {
        // Errors and the end pass through as they are.
        auto line = next_line();
        if (!line || !*line || !is_blank_line((*line)->text)) return line;
    }
}

bool is_blank_line(std::string_view line) {
    for (char c : line) {
        // ASCII text decides at its first byte; anything else goes to the Unicode check.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
        if (static_cast<unsigned char>(c) < 0x80) return false;
        return trim_unicode_space(line).empty();
    }
    return true;
}

}  // namespace moxel
