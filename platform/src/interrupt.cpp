/*
 * Turns Unix signals into the cancellation of a token. The installed handler writes the signal's
 * number to a process-wide pipe; a watcher thread polls that pipe beside a stop descriptor,
 * records the first byte it reads and cancels the token. Successive watches share the pipe and the
 * recorded number, so the constructor clears old bytes before it installs its handlers.
 */
#include "platform/src/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/src/cancel_fd.h"

namespace moxel {
namespace {

// Non-blocking at both ends: the handler must never wait, and a watch drains what an earlier
// one left behind.
int interrupt_pipe[2] = {-1, -1};
std::atomic<int> stop_signal{0};

extern "C" void on_interrupt(int signal) {
    // Only async-signal-safe work here: one byte, the signal's number, to wake the watcher.
    char byte = static_cast<char>(signal);
    // The result is ignored: a write fails on a full pipe, and the bytes waiting there already
    // wake the watcher.
    [[maybe_unused]] auto written = ::write(interrupt_pipe[1], &byte, 1);
}

void drain_interrupts() {
    char bytes[64];
    while (::read(interrupt_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

std::vector<int> signal_numbers(WatchedSignals signals) {
    switch (signals) {
        case WatchedSignals::Interrupt:
            return {SIGINT};
        case WatchedSignals::Termination:
            return {SIGTERM, SIGHUP};
        case WatchedSignals::InterruptAndTermination:
            break;
    }
    return {SIGINT, SIGTERM, SIGHUP};
}

// Waits for a watched signal (then cancels `token`) or for `stop`, whichever comes first.
void watch(const CancelToken& token, const CancelFd& stop) {
    pollfd fds[] = {{interrupt_pipe[0], POLLIN, 0}, {stop.get(), POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        char byte = 0;
        if (::read(interrupt_pipe[0], &byte, 1) == 1) {
            int expected = 0;
            // Replaces only 0, so the first recorded signal stays, and runs before cancel() so
            // that code seeing the cancellation can already read the number.
            stop_signal.compare_exchange_strong(expected, byte);
            token.cancel();
            return;
        }
    }
}

}  // namespace

InterruptWatch::InterruptWatch(CancelToken token, WatchedSignals signals) {
    if (interrupt_pipe[0] < 0 && ::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        token.cancel();
        return;
    }
    auto stop = CancelFd::watch(stop_);
    if (!stop) {
        token.cancel();
        return;
    }
    // A second Ctrl+C after an earlier watcher returned leaves a byte in the pipe; unread, it
    // would cancel this token at once.
    drain_interrupts();
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : signal_numbers(signals)) {
        Installed installed{signal, {}};
        if (::sigaction(signal, &action, &installed.previous) != 0) {
            token.cancel();
            return;
        }
        installed_.push_back(installed);
    }
    watcher_ =
        std::jthread([token = std::move(token), stop = std::move(*stop)] { watch(token, stop); });
}

InterruptWatch::~InterruptWatch() {
    // The watcher polls without a timeout, so join() would wait for a signal if this did not wake
    // it.
    stop_.cancel();
    if (watcher_.joinable()) watcher_.join();
    for (const auto& installed : installed_)
        ::sigaction(installed.signal, &installed.previous, nullptr);
}

int received_stop_signal() { return stop_signal.load(); }

}  // namespace moxel
