#pragma once
// The bash tool: runs one shell command in the tool set's working folder, captures stdout and
// stderr together, reports progress while it runs, and returns the tail of the output with the
// whole of it streamed to a temporary file when it was cut. The shell leads its own process group,
// which gets SIGKILL on abort and on timeout; dropping a call kills the shell alone.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/tool.h"
#include "tools/src/truncate.h"

namespace moxel {

// The most recent bytes of a command's combined output that a call keeps.
inline constexpr std::size_t BASH_OUTPUT_CAP = 102400;

// The last BASH_OUTPUT_CAP bytes of everything appended, in a ring so that each append costs
// only its own length.
class OutputBuffer {
  public:
    OutputBuffer() { ring_.resize(BASH_OUTPUT_CAP); }

    void append(std::string_view bytes);
    // The kept bytes in order.
    std::string bytes() const;
    bool empty() const { return size_ == 0; }
    // Bytes appended since the start, the dropped ones included.
    std::uint64_t appended() const { return appended_; }

  private:
    std::string ring_;
    std::uint64_t appended_ = 0;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

// Appends, then drops bytes from the front until at most BASH_OUTPUT_CAP remain.
void append_capped_output(OutputBuffer& buffer, std::string_view bytes);
// The kept bytes decoded as UTF-8, invalid sequences replaced by U+FFFD.
std::string snapshot_output(const OutputBuffer& buffer);

// The most the full-output file holds: past it, the file keeps the first 100 MB.
inline constexpr std::uint64_t FULL_OUTPUT_FILE_CAP = std::uint64_t{100} << 20;

// A command's combined output as it streams in: the most recent bytes (for progress and the
// result's tail), the real count of its lines, and, from the moment the recent bytes would no
// longer hold all of it, the whole output written to the full-output file as it comes, up to
// `file_cap` bytes. Memory stays bounded by the recent bytes whatever the command prints.
class CommandOutput {
  public:
    explicit CommandOutput(std::uint64_t file_cap = FULL_OUTPUT_FILE_CAP) : file_cap_(file_cap) {}

    void append(std::string_view bytes);
    const OutputBuffer& recent() const { return recent_; }

    // The tail that the result shows: cut as truncate_tail_and_save cuts it, the lines of its
    // notice counted over the whole output, and the file holding the whole output (or its first
    // `file_cap` bytes). An output that the tail holds whole is returned as it is, with no file.
    TailTruncation finish();

  private:
    void write_to_file(std::string_view bytes);
    std::uint64_t total_lines() const;

    OutputBuffer recent_;
    std::uint64_t newlines_ = 0;
    std::uint64_t open_line_bytes_ = 0;   // bytes after the last newline
    std::uint64_t ended_line_bytes_ = 0;  // bytes of the line the last newline ended
    std::uint64_t file_cap_;
    std::uint64_t file_bytes_ = 0;
    bool file_started_ = false;           // the recent bytes no longer hold the whole output
    std::optional<FullOutputFile> file_;  // gone again after a failed write
};

// Reads what one pipe has ready (its descriptor is non-blocking) into the output; false at end
// of file or on a read error, after which the pipe is done.
bool pump_pipe_output(int fd, CommandOutput& output);

// "/bin/bash" when it exists, else what `which bash` names, else "sh".
std::string choose_shell();

// Called with the whole buffered output at most every 100 ms while it changes.
using BashProgress = std::function<void(const std::string& output)>;

// The body of the bash tool.
Result<ToolResult> run_bash(const std::filesystem::path& cwd, const Json& arguments,
                            const CancelToken& cancel, const BashProgress& progress);

class BashTool : public Tool {
  public:
    explicit BashTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

    std::string_view name() const override { return "bash"; }
    std::string_view description() const override;
    Json parameters() const override;
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

  private:
    std::filesystem::path cwd_;
};

}  // namespace moxel
