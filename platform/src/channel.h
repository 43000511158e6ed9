#pragma once
// A multi-producer, single-consumer channel between threads. The channel closes when the last
// Sender is dropped; the receiver still drains what was queued before it reports the end.
// Sending after the Receiver is gone discards the value silently and never blocks. A channel
// made with a capacity makes its senders wait while that many values are queued.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace moxel {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;  // guards the queue, the sender count and the receiver flag
    std::condition_variable ready;
    std::condition_variable space;  // for senders waiting on a full queue
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;

    // With the mutex held: waits until a value may be queued; false when the receiver is gone.
    bool wait_for_space(std::unique_lock<std::mutex>& lock) {
        if (capacity) space.wait(lock, [&] { return !receiver_alive || queue.size() < capacity; });
        return receiver_alive;
    }
    void taken() {
        if (capacity) space.notify_one();
    }
};
}  // namespace detail

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { close(); }

    // Queues the value, waiting only while a bounded channel is full; returns false when the
    // receiver is gone (value dropped).
    bool send(T value) const {
        if (!state_) return false;
        {
            std::unique_lock lock(state_->mutex);
            if (!state_->wait_for_space(lock)) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    // Drops this sender early; the channel closes when no sender is left.
    void close() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

  private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the next value; nothing once the channel is closed and drained.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // Like recv, but gives up after the timeout. `closed` tells an ended channel from a timeout.
    std::optional<T> recv_for(std::chrono::milliseconds timeout, bool* closed = nullptr) {
        if (closed) *closed = false;
        if (!state_) {
            if (closed) *closed = true;
            return std::nullopt;
        }
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty() && state_->senders == 0 && closed) *closed = true;
        return pop_locked();
    }

    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }

  private:
    std::optional<T> pop_locked() {
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        state_->taken();
        return value;
    }

    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_->space.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace moxel
