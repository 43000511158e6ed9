#include "platform/src/interrupt.h"

#include <csignal>
#include <thread>

#include <unistd.h>

namespace moxel {
namespace {

int interrupt_pipe[2] = {-1, -1};

extern "C" void on_interrupt(int) {
    // Only async-signal-safe work here: one byte to wake the watcher.
    char byte = 1;
    [[maybe_unused]] auto written = ::write(interrupt_pipe[1], &byte, 1);
}

}  // namespace

void watch_interrupt(CancelToken token) {
    if (interrupt_pipe[0] < 0 && ::pipe(interrupt_pipe) != 0) {
        token.cancel();
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0) {
        token.cancel();
        return;
    }
    std::thread([token] {
        char byte;
        while (::read(interrupt_pipe[0], &byte, 1) < 0) {
        }
        token.cancel();
    }).detach();
}

}  // namespace moxel
