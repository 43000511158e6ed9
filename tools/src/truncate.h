#pragma once
// Cutting tool output before it becomes a tool result, so that one call never floods the
// model's context, and the record of each cut that the tools put into their result details.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/json.h"
#include "platform/src/unique_fd.h"

namespace moxel {

// The same numbers appear in the tool descriptions that the model reads.
inline constexpr std::uint64_t MAX_OUTPUT_LINES = 2000;
inline constexpr std::uint64_t MAX_OUTPUT_BYTES = 51200;
inline constexpr std::size_t MAX_LINE_CHARS = 500;
// A line limit of truncate_head that never applies.
inline constexpr std::uint64_t NO_LINE_LIMIT = std::numeric_limits<std::uint64_t>::max();

enum class TruncatedBy { None, Lines, Bytes };

// How one text was cut. A line is the text between two newlines; a final newline does not
// start another line.
struct Truncation {
    bool truncated = false;
    TruncatedBy truncated_by = TruncatedBy::None;
    std::uint64_t total_lines = 0;
    std::uint64_t output_lines = 0;
    bool first_line_exceeds_limit = false;
    bool last_line_partial = false;
    std::uint64_t max_lines = MAX_OUTPUT_LINES;
    std::uint64_t max_bytes = MAX_OUTPUT_BYTES;
    bool operator==(const Truncation&) const = default;
};

// {"truncated", "truncatedBy" ("lines", "bytes" or null), "totalLines", "outputLines",
//  "firstLineExceedsLimit", "lastLinePartial", "maxLines", "maxBytes"}, in this order.
Json serialize_truncation(const Truncation& truncation);
Json truncation_to_value(const Truncation& truncation);

struct HeadTruncation {
    std::string content;
    Truncation truncation;
};

struct TailTruncation {
    // The retained text, followed by the notice when one was added.
    std::string content;
    Truncation truncation;
    // The file that holds the whole input, when it could be saved.
    std::optional<std::string> full_output_path;
};

// Keeps whole lines from the start: at most `max_lines` lines and MAX_OUTPUT_BYTES bytes.
HeadTruncation truncate_head(std::string_view text, std::uint64_t max_lines);

// Keeps the end (at most MAX_OUTPUT_LINES lines and MAX_OUTPUT_BYTES bytes). When something was
// left out, saves the whole text to a new temporary file and appends a notice naming it; a file
// that cannot be written only leaves out the notice.
TailTruncation truncate_tail_and_save(std::string_view text);

// The end of `text` as truncate_tail_and_save keeps it, with nothing saved and no notice;
// `truncation.total_lines` counts the lines of `text`.
TailTruncation cut_tail(std::string_view text);

// A new file "moxel-bash-XXXXXX.log" (mode 0600) in the temporary directory (TMPDIR, else
// /tmp) for the whole output of a command, written as the output comes. The file is kept when
// the value goes; nothing removes it later.
class FullOutputFile {
  public:
    // Nothing when no file can be created.
    static std::optional<FullOutputFile> create();

    // Appends the bytes; on a failure removes the file and returns false.
    [[nodiscard]] bool write(std::string_view bytes);
    const std::filesystem::path& path() const { return path_; }

  private:
    FullOutputFile(UniqueFd file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}

    UniqueFd file_;
    std::filesystem::path path_;
};

// The notice after a cut tail of `cut.total_lines` lines, naming the file at `path`.
// `last_line_bytes`: the length of the output's last line (for a tail that is the end of one
// line). `first_bytes_only`: the file holds only that many first bytes of the output.
std::string tail_notice(const Truncation& cut, std::uint64_t content_bytes,
                        std::uint64_t last_line_bytes, std::string_view path,
                        std::optional<std::uint64_t> first_bytes_only = std::nullopt);

struct TruncatedLine {
    std::string text;
    bool shortened = false;
};

// One line of search output for display: decoded leniently, line end removed, cut to
// MAX_LINE_CHARS characters with "... [truncated]" appended.
TruncatedLine truncate_line(std::string_view bytes);

// "1023B", "1.5KB", "50.0KB", "1.0MB".
std::string format_size(std::uint64_t bytes);

// The text, a blank line, the notice; the notice alone when the text is empty.
std::string join_with_notice(std::string_view text, std::string_view notice);

}  // namespace moxel
