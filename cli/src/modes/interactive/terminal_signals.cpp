#include "cli/src/modes/interactive/terminal_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>

#include "cli/src/modes/interactive/terminal_session.h"
#include "platform/src/loaded_library.h"
#include "platform/src/process.h"
#include "platform/src/system_error_text.h"

namespace moxel {
namespace {

constexpr int loop_signals[] = {SIGWINCH, SIGCONT, SIGTSTP, SIGTERM, SIGHUP, SIGINT};
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};

// The self-pipe lives as long as the process and is never closed: a handler on another thread may
// have read the write end's number just before the handlers are removed, and must not write into
// a descriptor that has been closed and perhaps opened again for a file.
int signal_pipe_read = -1;
int signal_pipe_write = -1;
// The write end while the loop's handlers are installed, -1 otherwise. Atomic: a handler may run
// on any thread, also while the loop's signals are being removed.
std::atomic<int> signal_write_fd{-1};
std::atomic<int> terminating_seen{0};
struct sigaction previous_loop_actions[std::size(loop_signals)];
struct sigaction previous_fatal_actions[std::size(fatal_signals)];
std::terminate_handler previous_terminate = nullptr;

extern "C" void on_loop_signal(int signal) {
    const int saved_errno = errno;
    if (is_terminating_signal(signal) && terminating_seen.fetch_add(1) > 0) {
        // The loop has not got round to the first one: stop waiting for it.
        restore_terminal_after_crash();
        kill_live_children();
        ::_exit(128 + signal);
    }
    const char byte = static_cast<char>(signal);
    if (const int fd = signal_write_fd.load(); fd >= 0) {
        [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

extern "C" void on_fatal_signal(int signal) {
    restore_terminal_after_crash();
    kill_live_children();
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
        if (fatal_signals[i] == signal) ::sigaction(signal, &previous_fatal_actions[i], nullptr);
    // Delivered once this handler returns (a fault also recurs), to the previous handler or the
    // default action: the process ends as it would have without us.
    ::raise(signal);
}

void on_terminate() {
    restore_terminal_after_crash();
    if (previous_terminate) previous_terminate();
    std::abort();
}

Status make_signal_pipe() {
    if (signal_pipe_read >= 0) return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(system_error_text(errno));
    signal_pipe_read = fds[0];
    signal_pipe_write = fds[1];
    return {};
}

// Reads every byte waiting in the pipe, each a signal.
std::vector<int> take_signal_bytes() {
    std::vector<int> taken;
    char bytes[64];
    while (true) {
        const ssize_t count = ::read(signal_pipe_read, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t i = 0; i < count; ++i) taken.push_back(static_cast<unsigned char>(bytes[i]));
    }
    return taken;
}

}  // namespace

bool is_terminating_signal(int signal) {
    return signal == SIGTERM || signal == SIGHUP || signal == SIGINT;
}

Result<LoopSignals> LoopSignals::install() {
    if (auto made = make_signal_pipe(); !made) return fail(made.error());
    // What came after the handlers of an earlier install were removed is not this loop's.
    take_signal_bytes();
    LoopSignals signals;
    signal_write_fd.store(signal_pipe_write);
    terminating_seen.store(0);
    struct sigaction action {};
    action.sa_handler = on_loop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(loop_signals); ++i)
        ::sigaction(loop_signals[i], &action, &previous_loop_actions[i]);
    signals.installed_ = true;
    return signals;
}

LoopSignals::LoopSignals(LoopSignals&& other) noexcept
    : installed_(std::exchange(other.installed_, false)) {}

LoopSignals::~LoopSignals() {
    if (!installed_) return;
    for (std::size_t i = 0; i < std::size(loop_signals); ++i)
        ::sigaction(loop_signals[i], &previous_loop_actions[i], nullptr);
    signal_write_fd.store(-1);
}

int LoopSignals::fd() const { return signal_pipe_read; }

std::vector<int> LoopSignals::take() { return take_signal_bytes(); }

void stop_until_continued() {
    struct sigaction stop_action {};
    stop_action.sa_handler = SIG_DFL;
    sigemptyset(&stop_action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGTSTP, &stop_action, &previous);
    // Sent to this thread, so the stop takes effect before raise returns.
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &previous, nullptr);
}

void give_terminal_to(int terminal, pid_t group) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    ::tcsetpgrp(terminal, group);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void install_crash_restore() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
        ::sigaction(fatal_signals[i], &action, &previous_fatal_actions[i]);
    previous_terminate = std::set_terminate(on_terminate);
    // A library opened on first use (md4c at the first markdown, curl at the first request)
    // that is missing ends the process from inside the loader: the terminal is given back
    // before its message is written.
    set_library_failure_hook(restore_terminal_after_crash);
}

}  // namespace moxel
