#pragma once
// A shareable cancellation token on std::stop_source. Copies share one state; child tokens are
// cancelled with their parent but can also be cancelled alone.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace moxel {

class CancelToken {
  public:
    CancelToken();

    void cancel() const;
    bool is_cancelled() const;

    // A new token that is cancelled when this one is (and may be cancelled on its own).
    CancelToken child() const;

    // Blocks until the token is cancelled.
    void wait() const;
    // Blocks until the token is cancelled or the time has passed; true when cancelled.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // The same until a point in time, to the clock's precision rather than whole milliseconds.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

    std::stop_token stop_token() const;

    // Runs `callback` once when the token is cancelled (at once when it already is), for as long
    // as the returned registration lives.
    using Registration = std::shared_ptr<void>;
    [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace moxel
