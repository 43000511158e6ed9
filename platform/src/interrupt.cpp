#include "platform/src/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace moxel {
namespace {

int interrupt_pipe[2] = {-1, -1};
std::atomic<int> stop_signal{0};

extern "C" void on_interrupt(int signal) {
    // Only async-signal-safe work here: one byte, the signal's number, to wake the watcher.
    char byte = static_cast<char>(signal);
    [[maybe_unused]] auto written = ::write(interrupt_pipe[1], &byte, 1);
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

}  // namespace

void watch_interrupt(CancelToken token, WatchedSignals signals) {
    if (interrupt_pipe[0] < 0 && ::pipe(interrupt_pipe) != 0) {
        token.cancel();
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : signal_numbers(signals)) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            token.cancel();
            return;
        }
    }
    std::thread([token] {
        char byte = 0;
        while (::read(interrupt_pipe[0], &byte, 1) < 0) {
        }
        int expected = 0;
        stop_signal.compare_exchange_strong(expected, byte);
        token.cancel();
    }).detach();
}

int received_stop_signal() { return stop_signal.load(); }

}  // namespace moxel
