#pragma once
// Runs the built moxel executable with chosen arguments and environment, for tests of the
// process as a whole (exit codes, exact stdout and stderr).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moxel::testing {

struct MoxelRun {
    int exit_code = -1;  // 128 + the signal when a signal ended it (see killed_by)
    int killed_by = 0;   // the signal that ended it; 0 when it exited
    std::string out;
    std::string err;
};

// `environment` holds "NAME=value" entries and is the whole environment of the child, apart from
// PATH, which is passed on. stdin is the null device, or a file holding `input` when given. The
// child runs in `cwd` when given.
MoxelRun run_moxel(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment,
                   const std::optional<std::string>& input = std::nullopt,
                   const std::optional<std::filesystem::path>& cwd = std::nullopt);

class TempDir;

// A moxel process left running, for tests that act on it while it works (signals). Dropping it
// without wait() kills it.
class MoxelChild {
  public:
    // `stdout_fd`: the reading end of the child's stdout for ChildStdout::read_pipe, else -1.
    MoxelChild(pid_t pid, std::unique_ptr<TempDir> outputs, int stdout_fd = -1);
    MoxelChild(MoxelChild&& other) noexcept;
    MoxelChild& operator=(MoxelChild&&) = delete;
    ~MoxelChild();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void send_signal(int signal) const;
    // With ChildStdout::read_pipe: reads the child's stdout until it holds `text`, then stops
    // reading (a child writing more than the pipe holds waits); false at the end of the output
    // or after `within`.
    bool read_stdout_until(const std::string& text, std::chrono::milliseconds within);
    // With ChildStdout::read_pipe: a reader that goes away; the child's next write fails.
    void close_stdout();
    // Whether the child has taken every signal sent to it (none pending) within `within`.
    bool signals_taken(std::chrono::milliseconds within) const;
    // Waits for the end and collects the exit code and the outputs.
    MoxelRun wait();

  private:
    pid_t pid_ = -1;
    std::unique_ptr<TempDir> outputs_;
    int stdout_fd_ = -1;
    std::string stdout_read_;  // what read_stdout_until took from the pipe
};

// Where the child's stdout goes: a file that wait() reads back, a pipe whose reading end is
// already closed (every write fails with EPIPE), /dev/full (every write fails with ENOSPC), or a
// pipe that the test reads (read_stdout_until; wait() reads the rest).
enum class ChildStdout { file, closed_pipe, full_device, read_pipe };

// Starts moxel as run_moxel does, without waiting for it. With `file_size_limit` (bytes, a
// multiple of 512) moxel runs under that limit as `ulimit -f` sets it, started by sh.
MoxelChild start_moxel(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       const std::optional<std::string>& input = std::nullopt,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt,
                       ChildStdout out = ChildStdout::file,
                       std::optional<std::size_t> file_size_limit = std::nullopt);

// Whether every process of the process group has ended within `within` (a zombie that its new
// parent has yet to reap counts as ended), by scanning /proc.
bool process_group_ends(pid_t group, std::chrono::milliseconds within);

// The number written in the file, once the file holds one; nothing after `within`.
std::optional<pid_t> wait_for_pid_file(const std::filesystem::path& file,
                                       std::chrono::milliseconds within);

}  // namespace moxel::testing
