#pragma once
// The frames of a screen that shows a stream as it arrives. The screen's loop notes each frame it
// draws; the reader of the stream, after a read that found only a little, sleeps until just
// before the next frame instead of waking for every network packet. What it then reads goes into
// that frame, so a token waits at most one frame, and the reader wakes at most once a frame.
#include <atomic>
#include <chrono>

namespace moxel {

class FramePace {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FramePace(std::chrono::milliseconds interval) : interval_(interval) {}

    std::chrono::milliseconds interval() const { return interval_; }

    // From the screen's loop, after each frame.
    void frame_drawn(Clock::time_point at) {
        last_frame_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
    }

    // When the next frame can come: an interval after the last one; `now` when that has passed
    // (the screen then draws what arrives at once).
    Clock::time_point next_frame(Clock::time_point now) const {
        const Clock::time_point last{Clock::duration(last_frame_.load(std::memory_order_relaxed))};
        const Clock::time_point due = last + interval_;
        return due > now ? due : now;
    }

  private:
    std::chrono::milliseconds interval_;
    // No frame yet: long enough ago that the first one is due at once.
    std::atomic<Clock::rep> last_frame_{Clock::duration::min().count() / 2};
};

}  // namespace moxel
