#pragma once
// A process on a pseudo-terminal of the test's own (forkpty): exact output bytes, exact exit
// status, and a hang-up by closing the terminal, which tmux hides.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/unique_fd.h"

namespace moxel::testing {

class PtyProcess {
  public:
    // `environment` is the child's whole environment ("NAME=value").
    PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& cwd, int columns = 80, int rows = 24);
    ~PtyProcess();  // kills and reaps the child if it still runs
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void write(std::string_view bytes) const;
    std::string output() const;  // every byte the child wrote so far
    bool wait_for_output(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Closes our end of the terminal: the child's terminal hangs up.
    void hang_up();
    // The exit code, or 128 + the signal that ended the child; nothing when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    void read_loop();

    pid_t pid_ = -1;
    int master_ = -1;  // owned by the reader thread, which closes it
    UniqueFd stop_read_;
    UniqueFd stop_write_;
    mutable std::mutex output_mutex_;  // guards output_
    std::string output_;
    std::thread reader_;
};

}  // namespace moxel::testing
