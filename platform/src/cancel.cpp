/*
 * Builds cancellation on a stop source held in shared state, with a condition variable for waiting
 * threads. Cancelling a parent reaches a child through a stop callback stored in the child's
 * state; cancelling a child leaves its parent alone.
 */
#include "platform/src/cancel.h"

#include <optional>

namespace moxel {

struct CancelToken::State {
    std::stop_source source;
    std::mutex mutex;  // guards nothing but the condition variable's waits
    std::condition_variable_any cancelled;
    // Forwards the parent's cancellation to this token; lives as long as the token.
    std::optional<std::stop_callback<std::function<void()>>> from_parent;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    // Only the first request returns true, so waiters are notified once. Taking the mutex closes
    // the gap between a waiter's check and its sleep, where a notification would be lost.
    if (state_->source.request_stop()) {
        std::lock_guard lock(state_->mutex);
        state_->cancelled.notify_all();
    }
}

bool CancelToken::is_cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancelToken::stop_token() const { return state_->source.get_token(); }

CancelToken CancelToken::child() const {
    CancelToken child_token;
    // A strong pointer would make the state own itself through its callback and never be freed.
    std::weak_ptr<State> weak = child_token.state_;
    // If the parent is already cancelled, the callback runs right here and the child is returned
    // cancelled.
    child_token.state_->from_parent.emplace(state_->source.get_token(),
                                            std::function<void()>([weak] {
                                                if (auto state = weak.lock()) {
                                                    CancelToken forwarded;
                                                    forwarded.state_ = state;
                                                    forwarded.cancel();
                                                }
                                            }));
    return child_token;
}

void CancelToken::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cancelled.wait(lock, [&] { return is_cancelled(); });
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
    return wait_until(std::chrono::steady_clock::now() + timeout);
}

bool CancelToken::wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    // Returns false only when the deadline passes without a cancellation.
    return state_->cancelled.wait_until(lock, deadline, [&] { return is_cancelled(); });
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> callback) const {
    // Dropping the last registration removes the callback. On a token already cancelled it runs at
    // once, inside this call.
    return std::make_shared<std::stop_callback<std::function<void()>>>(state_->source.get_token(),
                                                                       std::move(callback));
}

}  // namespace moxel
