#include "tools/src/read.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/src/read_path.h"
#include "platform/src/count_bytes.h"
#include "platform/src/fs.h"
#include "platform/src/image.h"
#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"
#include "tools/src/mutation_queue.h"
#include "tools/src/read_image.h"
#include "tools/src/read_only_tool_args.h"
#include "tools/src/truncate.h"

namespace moxel {

namespace fs = std::filesystem;

std::string_view ReadTool::description() const {
    return "Read the contents of a file. Supports text files and images (jpg, png, gif, webp). "
           "Images are sent as "
           "attachments. For text files, output is truncated to 2000 lines or 50KB (whichever is "
           "hit first). Use "
           "offset/limit for large files. When you need the full file, continue with offset until "
           "complete.";
}

Json ReadTool::parameters() const {
    return read_only_tool_schema(
        {
            {"path", "string", "Path to the file to read (relative or absolute)"},
            {"offset", "number", "Line number to start reading from (1-indexed)"},
            {"limit", "number", "Maximum number of lines to read"},
        },
        {"path"});
}

std::vector<std::string> ReadTool::prompt_guidelines() const {
    return {"Use read to examine files instead of cat or sed."};
}

std::optional<std::string> ReadTool::file_key(const Json& arguments) const {
    return path_argument_key(cwd_, arguments);
}

Result<ToolResult> ReadTool::execute(const std::string&, const Json& arguments, CancelToken cancel,
                                     const ToolUpdateSink&) const {
    return run_read(cwd_, model_, arguments, cancel);
}

namespace {

// Reads an open file in chunks, as it comes.
class ChunkReader {
  public:
    explicit ChunkReader(int fd) : fd_(fd) {}

    // Up to `size` more bytes appended to `out`; false with `error` set on a read error, true with
    // nothing appended at the end.
    bool read(std::string& out, std::size_t size, int& error) {
        const std::size_t before = out.size();
        out.resize(before + size);
        for (;;) {
            const ssize_t got = ::read(fd_, out.data() + before, size);
            if (got >= 0) {
                out.resize(before + static_cast<std::size_t>(got));
                return true;
            }
            if (errno == EINTR) continue;
            error = errno;
            out.resize(before);
            return false;
        }
    }

  private:
    int fd_;
};

// The lines of the window [start, start + limit) of a text streamed in pieces. Only what
// truncate_head can use is kept: lines stop being collected once the cut is certain to fall
// before them, and a line longer than the byte limit is kept only up to one byte past it. The
// counts stay exact.
class LineWindow {
  public:
    LineWindow(std::uint64_t start, std::optional<std::uint64_t> limit)
        : start_(start), limit_(limit) {}

    // Valid UTF-8 text, the next piece of the file.
    void feed(std::string_view text) {
        while (!text.empty()) {
            const std::size_t newline = text.find('\n');
            const std::string_view piece = text.substr(0, newline);
            add_to_line(piece);
            if (newline == std::string_view::npos) break;
            end_line();
            text.remove_prefix(newline + 1);
        }
    }

    // True once the rest of the file can change nothing but the counts: the window is passed, or
    // no more of it is collected.
    bool settled() const {
        return !collecting_ || (limit_ && line_index_ >= start_ && line_index_ - start_ >= *limit_);
    }

    // The next raw bytes of a settled window's file, `undecoded` of them still in the decoder:
    // lines are counted, many bytes at a time. A line feed is never part of a longer UTF-8
    // sequence nor of an invalid one, so the counts agree with those of the decoded text.
    void count(std::string_view bytes, std::size_t undecoded = 0) {
        line_bytes_ += undecoded;
        while (!bytes.empty()) {
            if (!in_window()) {
                line_index_ += count_byte(bytes, '\n');
                return;
            }
            if (!limit_) {
                // The window runs to the end: only the last line's emptiness is still asked for.
                const std::size_t newlines = count_byte(bytes, '\n');
                if (newlines == 0) {
                    line_bytes_ += bytes.size();
                    return;
                }
                window_lines_ += newlines;
                line_index_ += newlines;
                line_bytes_ = bytes.size() - 1 - bytes.rfind('\n');
                return;
            }
            // Line by line until the window closes, for the emptiness of its last line.
            const void* found = std::memchr(bytes.data(), '\n', bytes.size());
            if (!found) {
                line_bytes_ += bytes.size();
                return;
            }
            const auto length =
                static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
            line_bytes_ += length;
            end_line();
            bytes.remove_prefix(length + 1);
        }
    }

    // The text after the last newline is a line too, even when empty.
    void finish() { end_line(); }

    std::uint64_t total_lines() const { return line_index_; }
    std::uint64_t window_lines() const { return window_lines_; }
    bool last_window_line_empty() const { return last_window_line_empty_; }
    std::uint64_t first_window_line_bytes() const { return first_window_line_bytes_; }
    // The collected lines joined with newlines: a prefix of the window's text that reaches past
    // the point where truncate_head stops.
    const std::string& collected() const { return collected_; }

  private:
    static constexpr std::uint64_t kLineCap = MAX_OUTPUT_BYTES + 1;

    bool in_window() const {
        return line_index_ >= start_ && (!limit_ || line_index_ - start_ < *limit_);
    }

    void add_to_line(std::string_view piece) {
        if (!in_window()) return;
        if (collecting_ && line_bytes_ < kLineCap) {
            const std::size_t room = static_cast<std::size_t>(kLineCap - line_bytes_);
            line_.append(piece.substr(0, room));
        }
        line_bytes_ += piece.size();
    }

    void end_line() {
        if (in_window()) {
            if (window_lines_ == 0) first_window_line_bytes_ = line_bytes_;
            ++window_lines_;
            last_window_line_empty_ = line_bytes_ == 0;
            if (collecting_) {
                if (collected_lines_ > 0) collected_.push_back('\n');
                collected_.append(line_);
                ++collected_lines_;
                // One line more than the line limit, or a byte more than the byte limit (plus a
                // newline), is always past the cut.
                if (collected_lines_ >= MAX_OUTPUT_LINES + 2 ||
                    collected_.size() >= MAX_OUTPUT_BYTES + 2)
                    collecting_ = false;
            }
        }
        line_.clear();
        line_bytes_ = 0;
        ++line_index_;
    }

    std::uint64_t start_;
    std::optional<std::uint64_t> limit_;
    std::uint64_t line_index_ = 0;
    std::string line_;
    std::uint64_t line_bytes_ = 0;
    bool collecting_ = true;
    std::string collected_;
    std::uint64_t collected_lines_ = 0;
    std::uint64_t window_lines_ = 0;
    bool last_window_line_empty_ = false;
    std::uint64_t first_window_line_bytes_ = 0;
};

// Decodes a stream of bytes as UTF-8, each invalid sequence becoming U+FFFD, exactly as decoding
// the whole would: an unfinished sequence at the end of a piece waits for the next one.
class StreamingDecoder {
  public:
    std::string decode(std::string_view bytes, bool last) {
        pending_.append(bytes);
        const std::size_t ready = last ? pending_.size() : utf8_complete_prefix(pending_);
        std::string text = decode_utf8_lossy(std::string_view(pending_).substr(0, ready));
        pending_.erase(0, ready);
        return text;
    }

    // Bytes of an unfinished sequence kept for the next piece.
    std::size_t pending_bytes() const { return pending_.size(); }

  private:
    std::string pending_;
};

std::string display_path(const fs::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace

Result<ToolResult> run_read(const fs::path& cwd, const ModelHandle& model, const Json& arguments,
                            const CancelToken& cancel) {
    const std::optional<std::string> path = text_argument(arguments, "path");
    if (!path) return fail("missing path");
    const std::optional<std::uint64_t> offset = count_argument(arguments, "offset");
    const std::optional<std::uint64_t> limit = count_argument(arguments, "limit");

    const fs::path chosen = resolve_read_path(cwd, *path);
    const auto read_failure = [&](int error) {
        return fail(fmt::format("{}: {}", display_path(chosen), system_error_text(error)));
    };
    // O_NONBLOCK keeps a FIFO from stalling the open; only regular files are read.
    UniqueFd fd(::open(chosen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return read_failure(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return read_failure(errno);
    if (S_ISDIR(info.st_mode)) return read_failure(EISDIR);
    if (!S_ISREG(info.st_mode))
        return fail(fmt::format("{}: not a regular file", display_path(chosen)));

    ChunkReader reader(fd.get());
    int error = 0;
    std::string head;
    while (head.size() < kImageSniffBytes) {
        const std::size_t before = head.size();
        if (!reader.read(head, kImageSniffBytes - head.size(), error)) return read_failure(error);
        if (head.size() == before) break;
    }

    if (const auto mime_type = sniff_image_type(head)) {
        // A file larger than any image we may decode is not read into memory at all.
        if (static_cast<std::uint64_t>(info.st_size) > kImageAllocationLimit)
            return omitted_image(*mime_type, model);
        std::string bytes = std::move(head);
        for (;;) {
            if (cancel.is_cancelled()) return fail("Read aborted");
            const std::size_t before = bytes.size();
            if (!reader.read(bytes, 1 << 20, error)) return read_failure(error);
            if (bytes.size() == before) break;
            if (bytes.size() > kImageAllocationLimit) return omitted_image(*mime_type, model);
        }
        return read_image(bytes, *mime_type, model);
    }

    const std::uint64_t start = offset && *offset > 1 ? *offset - 1 : 0;
    LineWindow window(start, limit);
    StreamingDecoder decoder;
    window.feed(decoder.decode(head, false));
    std::string chunk;
    while (!window.settled()) {
        if (cancel.is_cancelled()) return fail("Read aborted");
        chunk.clear();
        if (!reader.read(chunk, 1 << 16, error)) return read_failure(error);
        if (chunk.empty()) break;
        window.feed(decoder.decode(chunk, false));
    }
    if (window.settled()) {
        // Only the lines are counted from here on: large blocks, neither decoded nor copied.
        window.count({}, decoder.pending_bytes());
        constexpr std::size_t kCountBlock = 1 << 20;
        chunk.resize(kCountBlock);
        for (;;) {
            if (cancel.is_cancelled()) return fail("Read aborted");
            const ssize_t got = ::read(fd.get(), chunk.data(), kCountBlock);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return read_failure(errno);
            if (got == 0) break;
            window.count(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        }
    } else {
        window.feed(decoder.decode({}, true));
    }
    window.finish();

    const std::uint64_t total = window.total_lines();
    if (start >= total)
        return fail(fmt::format("Offset {} is beyond end of file ({} lines total)",
                                offset.value_or(0), total));
    const std::uint64_t end = limit && *limit < total - start ? start + *limit : total;

    HeadTruncation cut = truncate_head(window.collected(), MAX_OUTPUT_LINES);
    // The count of the whole window, which was not all collected.
    const std::uint64_t window_lines = window.window_lines();
    cut.truncation.total_lines =
        window_lines - (window_lines > 0 && window.last_window_line_empty() ? 1 : 0);
    const Truncation& record = cut.truncation;
    const std::uint64_t first_shown = start + 1;
    const std::uint64_t last_shown = start + record.output_lines;

    ToolResult result;
    std::string text;
    if (record.first_line_exceeds_limit) {
        text =
            fmt::format("[Line {} is {}, exceeds {} limit. Use bash: sed -n '{}p' {} | head -c {}]",
                        first_shown, format_size(window.first_window_line_bytes()),
                        format_size(MAX_OUTPUT_BYTES), first_shown, *path, MAX_OUTPUT_BYTES);
        result.details = serialize_truncation(record);
    } else if (record.truncated && record.truncated_by == TruncatedBy::Lines) {
        text = fmt::format("{}\n\n[Showing lines {}-{} of {}. Use offset={} to continue.]",
                           cut.content, first_shown, last_shown, total, last_shown + 1);
        result.details = serialize_truncation(record);
    } else if (record.truncated) {
        text = fmt::format(
            "{}\n\n[Showing lines {}-{} of {} ({} limit). Use offset={} to continue.]", cut.content,
            first_shown, last_shown, total, format_size(MAX_OUTPUT_BYTES), last_shown + 1);
        result.details = serialize_truncation(record);
    } else if (limit && total > end) {
        text = fmt::format("{}\n\n[{} more lines in file. Use offset={} to continue.]", cut.content,
                           total - end, end + 1);
    } else {
        text = std::move(cut.content);
    }
    result.content.push_back(ContentBlock::text(text));
    return result;
}

}  // namespace moxel
