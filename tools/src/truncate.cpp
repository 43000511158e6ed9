/*
 * Cuts text to line and byte limits and records how it was cut. truncate_head walks forward over
 * whole lines; cut_tail walks backward from the end. truncate_tail_and_save runs cut_tail, stores
 * the uncut input through FullOutputFile, then adds the text of tail_notice with join_with_notice.
 * Both directions fill a Truncation, which serialize_truncation turns into JSON. count_lines and
 * split_lines have to agree on what a line is, because each supplies total_lines for one
 * direction. A full-output file that can't be made is no error here: the cut text goes back
 * without notice or path.
 */
#include "tools/src/truncate.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {
namespace {

// Lines of `text` without their newlines; a final newline starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so the caller must keep it alive while using them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, newline - start));
        // When that newline was the last byte, `start` now equals the size and the loop ends, so
        // "a\n" gives one line and "\n" gives one empty line.
        start = newline + 1;
    }
    return lines;
}

std::uint64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t newlines = 0;
    for (char c : text) newlines += c == '\n';
    // Text after the last newline is one more line, but a final newline must not add one: "a\nb"
    // gives 1 + 1 - 0 = 2 and "a\nb\n" gives 2 + 1 - 1 = 2.
    return newlines + 1 - (text.back() == '\n' ? 1 : 0);
}

// A fast generator for file names, one per thread; the names need not be unpredictable.
class NameGenerator {
  public:
    NameGenerator() { reseed(); }

    void reseed() {
        std::uint64_t seed = 0;
        if (::getrandom(&seed, sizeof seed, 0) != sizeof seed) {
            // Without kernel randomness, the process id and this object's address still tell
            // processes and live generators apart.
            seed = static_cast<std::uint64_t>(::getpid()) ^
                   static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
        }
        // Zero is a fixed point of the shifts and xors in next(): from it every later value would
        // be zero too.
        state_ = seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
    }

    char next_alphanumeric() {
        static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // Rejection keeps the 62 characters uniform.
        for (;;) {
            auto value = static_cast<std::uint32_t>(next() >> 32);
            // 2^32 leaves remainder 4 when divided by 62, so the limit is 4294967291 and the top
            // four values are drawn again. The accepted range then holds exactly 69273666 values
            // for each character. The outer modulo covers a divisor that fits evenly, where
            // nothing need be rejected.
            constexpr std::uint32_t kLimit = 0xFFFFFFFFu - (0xFFFFFFFFu % 62u + 1u) % 62u;
            if (value <= kLimit) return kAlphabet[value % 62u];
        }
    }

  private:
    std::uint64_t next() {  // xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }

    std::uint64_t state_ = 0;
};

std::optional<std::filesystem::path> temporary_directory() {
    const char* variable = std::getenv("TMPDIR");
    std::filesystem::path directory = variable ? variable : "/tmp";
    // A relative TMPDIR is joined to the current directory, so that the path shown in a notice
    // does not depend on where its reader stands: "tmp" in /work becomes /work/tmp.
    if (directory.is_absolute()) return directory;
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return current / directory;
}

// Writes `text` to a new full-output file.
std::optional<std::filesystem::path> save_full_output(std::string_view text) {
    auto file = FullOutputFile::create();
    if (!file || !file->write(text)) return std::nullopt;
    // The descriptor goes with `file` on return; the file itself stays on disk for whoever reads
    // the notice.
    return file->path();
}

}  // namespace

Json serialize_truncation(const Truncation& truncation) {
    Json value = Json::object();
    value["truncated"] = truncation.truncated;
    switch (truncation.truncated_by) {
        case TruncatedBy::None:
            // An uncut text still gets the key, with null, so readers find the same set of keys
            // each time.
            value["truncatedBy"] = nullptr;
            break;
        case TruncatedBy::Lines:
            value["truncatedBy"] = "lines";
            break;
        case TruncatedBy::Bytes:
            value["truncatedBy"] = "bytes";
            break;
    }
    value["totalLines"] = truncation.total_lines;
    value["outputLines"] = truncation.output_lines;
    value["firstLineExceedsLimit"] = truncation.first_line_exceeds_limit;
    value["lastLinePartial"] = truncation.last_line_partial;
    value["maxLines"] = truncation.max_lines;
    value["maxBytes"] = truncation.max_bytes;
    return value;
}

Json truncation_to_value(const Truncation& truncation) { return serialize_truncation(truncation); }

// Divides by 1024 and keeps one decimal: 60000 / 1024 = 58.59 gives "58.6KB". MB is the largest
// unit, so 2 GiB prints as "2048.0MB".
std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{}B", bytes);
    // Exact ties round to the even digit, as fixed-point formatting does.
    if (bytes < 1024 * 1024) return fmt::format("{:.1f}KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1048576.0);
}

std::string join_with_notice(std::string_view text, std::string_view notice) {
    // Without this case an empty text would leave the notice behind two stray newlines.
    if (text.empty()) return std::string(notice);
    std::string joined;
    joined.reserve(text.size() + 2 + notice.size());
    joined.append(text).append("\n\n").append(notice);
    return joined;
}

TruncatedLine truncate_line(std::string_view bytes) {
    std::string text = decode_utf8_lossy(bytes);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    while (!text.empty() && text.back() == '\r') text.pop_back();
    // The limit counts characters of the decoded text, not input bytes, so the cut can't split a
    // multi-byte character. A line that fits comes back whole and unmarked.
    const std::size_t cut = utf8_offset_of_character(text, MAX_LINE_CHARS);
    if (cut == text.size()) return {std::move(text), false};
    text.resize(cut);
    text += "... [truncated]";
    return {std::move(text), true};
}

HeadTruncation truncate_head(std::string_view text, std::uint64_t max_lines) {
    HeadTruncation result;
    Truncation& cut = result.truncation;
    cut.total_lines = count_lines(text);
    cut.max_lines = max_lines;
    if (!text.empty()) {
        // An oversized first line is reported by its own flag with empty content, since whole
        // lines are kept here and no part of it may be shown.
        std::size_t first_end = text.find('\n');
        std::size_t first_length = first_end == std::string_view::npos ? text.size() : first_end;
        if (first_length > MAX_OUTPUT_BYTES) {
            cut.truncated = true;
            cut.truncated_by = TruncatedBy::Bytes;
            cut.first_line_exceeds_limit = true;
            return result;
        }
    }
    std::size_t position = 0;
    while (position < text.size()) {
        // Tested before the byte limit, so a line past both limits is reported as cut by lines.
        // With max_lines 2, "a\nb\nc" stops here at position 4 and keeps "a\nb\n", while "a\nb\n"
        // has already left the loop and counts as uncut.
        if (cut.output_lines == max_lines) {
            cut.truncated_by = TruncatedBy::Lines;
            break;
        }
        std::size_t newline = text.find('\n', position);
        std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        if (end > MAX_OUTPUT_BYTES) {  // bytes copied so far plus this line
            cut.truncated_by = TruncatedBy::Bytes;
            break;
        }
        position = end;
        ++cut.output_lines;
    }
    result.content.assign(text.substr(0, position));
    cut.truncated = cut.truncated_by != TruncatedBy::None;
    return result;
}

std::optional<FullOutputFile> FullOutputFile::create() {
    auto directory = temporary_directory();
    if (!directory) return std::nullopt;
    // The generator lives as long as its thread, so successive files continue one sequence instead
    // of seeding again.
    thread_local NameGenerator names;
    constexpr int kMaxAttempts = 65536;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // A forked process inherits the generator's state and would draw the same names as its
        // parent; after three collisions a new seed separates them.
        if (attempt == 3) names.reseed();
        std::string name = "moxel-bash-";
        for (int i = 0; i < 6; ++i) name.push_back(names.next_alphanumeric());
        name += ".log";
        std::filesystem::path path = *directory / name;
        // O_EXCL makes an existing name fail with EEXIST, so another file is not opened or
        // overwritten, nor a symbolic link followed.
        UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file) {
            // Only a taken name is worth another try. Other errors, such as a missing folder or no
            // permission, would meet the next name as well.
            if (errno == EEXIST || errno == EADDRINUSE) continue;
            return std::nullopt;
        }
        return FullOutputFile(std::move(file), std::move(path));
    }
    return std::nullopt;
}

bool FullOutputFile::write(std::string_view bytes) {
    if (!file_) return false;
    if (write_fd_fully(file_.get(), bytes)) return true;
    // Once the descriptor is gone, later calls return false at the check above instead of
    // appending to a removed file.
    file_.reset();
    ::unlink(path_.c_str());
    return false;
}

TailTruncation cut_tail(std::string_view text) {
    TailTruncation result;
    Truncation& cut = result.truncation;
    std::vector<std::string_view> lines = split_lines(text);
    cut.total_lines = lines.size();
    // A text within both limits is copied byte for byte, with its final newline; a cut text is
    // rebuilt from its lines and loses that newline.
    if (lines.size() <= MAX_OUTPUT_LINES && text.size() <= MAX_OUTPUT_BYTES) {
        result.content.assign(text);
        cut.output_lines = cut.total_lines;
        return result;
    }

    // Walk from the last line backwards; `first_kept` ends as the index of the first line kept.
    std::size_t first_kept = lines.size();
    std::uint64_t cost = 0;
    std::string_view partial_line;
    cut.truncated_by = TruncatedBy::Lines;
    while (first_kept > 0 && lines.size() - first_kept < MAX_OUTPUT_LINES) {
        std::string_view line = lines[first_kept - 1];
        // Each line except the last one costs an extra byte for the newline that will join it to
        // its successor.
        bool joined = first_kept < lines.size();
        std::uint64_t line_cost = line.size() + (joined ? 1 : 0);
        if (cost + line_cost > MAX_OUTPUT_BYTES) {
            cut.truncated_by = TruncatedBy::Bytes;
            if (!joined) {
                // The last line alone is over the limit, so the subtraction can't wrap: 60000
                // bytes start at 8800. The start then moves forward past continuation bytes to
                // begin on a whole character, which can only make the piece shorter.
                std::size_t start = line.size() - MAX_OUTPUT_BYTES;
                while (start < line.size() && is_utf8_continuation(line[start])) ++start;
                partial_line = line.substr(start);
                cut.last_line_partial = true;
            }
            break;
        }
        cost += line_cost;
        --first_kept;
    }

    if (cut.last_line_partial) {
        result.content.assign(partial_line);
        cut.output_lines = 1;
    } else {
        for (std::size_t i = first_kept; i < lines.size(); ++i) {
            if (i > first_kept) result.content.push_back('\n');
            result.content.append(lines[i]);
        }
        cut.output_lines = lines.size() - first_kept;
    }
    cut.truncated = true;
    return result;
}

std::string tail_notice(const Truncation& cut, std::uint64_t content_bytes,
                        std::uint64_t last_line_bytes, std::string_view path,
                        std::optional<std::uint64_t> first_bytes_only) {
    const std::string file = first_bytes_only ? fmt::format("First {} of the output: {}",
                                                            format_size(*first_bytes_only), path)
                                              : fmt::format("Full output: {}", path);
    if (cut.last_line_partial) {
        // A partial tail lies in the last line, so `total_lines` is also that line's number.
        return fmt::format("[Showing last {} of line {} (line is {}). {}]",
                           format_size(content_bytes), cut.total_lines,
                           format_size(last_line_bytes), file);
    }
    // 3000 lines with 2000 shown start at 3000 - 2000 + 1 = 1001. The comparison keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t start =
        cut.total_lines > cut.output_lines ? cut.total_lines - cut.output_lines + 1 : 1;
    if (cut.truncated_by == TruncatedBy::Lines)
        return fmt::format("[Showing lines {}-{} of {}. {}]", start, cut.total_lines,
                           cut.total_lines, file);
    return fmt::format("[Showing lines {}-{} of {} ({} limit). {}]", start, cut.total_lines,
                       cut.total_lines, format_size(MAX_OUTPUT_BYTES), file);
}

TailTruncation truncate_tail_and_save(std::string_view text) {
    TailTruncation result = cut_tail(text);
    if (!result.truncation.truncated) return result;
    auto path = save_full_output(text);
    if (!path) return result;
    // File names may hold bytes that are not UTF-8, while this path goes into result text.
    std::string path_text = decode_utf8_lossy(path->native());
    // The input's last line, without one final newline.
    std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    std::size_t last_newline = body.rfind('\n');
    // Measured on the input, because a partial tail no longer shows how long its line was. For
    // "ab\ncde\n" the body has 6 bytes and its newline is at 2, which gives 3.
    std::uint64_t last_line_bytes =
        last_newline == std::string_view::npos ? body.size() : body.size() - last_newline - 1;
    // The content's size is taken before the assignment, so the notice states the kept bytes
    // without its own length.
    result.content = join_with_notice(
        result.content,
        tail_notice(result.truncation, result.content.size(), last_line_bytes, path_text));
    result.full_output_path = std::move(path_text);
    return result;
}

}  // namespace moxel
