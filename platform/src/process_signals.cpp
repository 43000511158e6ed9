#include "platform/src/process_signals.h"

#include <signal.h>

#include <mutex>

#include "platform/src/process.h"

namespace moxel {
namespace {

extern "C" void end_with_children(int signal) {
    kill_live_children();
    // Held back until this handler returns, then the default action ends the process.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void set_up_process_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct sigaction action {};
        action.sa_handler = end_with_children;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction previous {};
            // A signal we were started with ignored (nohup, a background job) stays ignored.
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
                ::sigaction(signal, &action, nullptr);
        }
    });
}

}  // namespace moxel
