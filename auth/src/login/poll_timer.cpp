/*
 * Waits in real time on the cancel token itself, so that a cancel cuts a wait short instead of
 * going unnoticed until the interval is over.
 */
#include "auth/src/login/poll_timer.h"

namespace moxel {

namespace {

class SystemPollTimer final : public PollTimer {
  public:
    bool wait(std::chrono::milliseconds duration, const CancelToken& cancel) override {
        return !cancel.wait_for(duration);
    }
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

PollTimer& system_poll_timer() {
    static SystemPollTimer timer;
    return timer;
}

}  // namespace moxel
