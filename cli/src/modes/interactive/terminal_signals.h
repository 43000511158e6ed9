#pragma once
// The signals of the interactive mode. Resizes, stops (SIGTSTP from outside; ctrl+z itself is a
// key in raw mode), continues and the terminating signals reach the main loop through a self-pipe
// (one byte per signal), so the loop handles them between frames: a hang-up or SIGTERM aborts the
// running turn and saves it before the terminal is restored. A second terminating signal while the
// loop is still busy restores the terminal at once and ends the process. Crashes (fatal signals,
// std::terminate) restore the terminal first and then die as they would have. Children get the
// default mask and dispositions from the spawn layer. The self-pipe is made once and kept for the
// life of the process.
#include <sys/types.h>

#include <csignal>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

class LoopSignals {
  public:
    // Installs the handlers; they stay until the value is dropped.
    static Result<LoopSignals> install();
    LoopSignals(LoopSignals&& other) noexcept;
    LoopSignals& operator=(LoopSignals&&) = delete;
    ~LoopSignals();

    // Readable while signals wait to be taken.
    int fd() const;
    // The signals received since the last call, in order.
    std::vector<int> take();

  private:
    LoopSignals() = default;
    bool installed_ = false;
};

// Installs the crash handlers (fatal signals, std::terminate and a library that cannot be
// loaded) once per process.
void install_crash_restore();

// Whether a signal ends the app (the exit code is then 128 + the signal).
bool is_terminating_signal(int signal);

// Stops the process as ctrl+z stops a program in a cooked terminal (the shell sees it stopped;
// `fg` continues it) and returns once it is continued. Our own SIGTSTP handler is set aside for
// it. In a process group without a job-control shell the stop is discarded and this returns at
// once.
void stop_until_continued();

// tcsetpgrp without the SIGTTOU that a background group would otherwise get for it.
void give_terminal_to(int terminal, pid_t group);

}  // namespace moxel
