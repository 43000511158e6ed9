/*
 * Hands replies from the reader thread to the requests waiting for them. insert() gives a request
 * its slot, deliver() takes the slot out of the table and fills it, and close() wakes the
 * remaining waiters. The table's lock is released before a slot is filled or closed, so the two
 * locks are never held together.
 */
#include "tool-sources/src/mcp/mcp_pending.h"

#include <utility>

namespace moxel {

void McpReplySlot::fill(Json reply) {
    {
        std::lock_guard lock(mutex_);
        if (reply_ || closed_) return;
        reply_ = std::move(reply);
    }
    changed_.notify_all();
}

void McpReplySlot::close() {
    {
        std::lock_guard lock(mutex_);
        if (reply_ || closed_) return;
        closed_ = true;
    }
    changed_.notify_all();
}

McpReplySlot::Waited McpReplySlot::wait(Clock::time_point deadline, const CancelToken* cancel) {
    std::unique_lock lock(mutex_);
    auto settled = [&] { return reply_.has_value() || closed_; };
    if (cancel) {
        // This overload also wakes when a stop is requested, without waiting for the deadline.
        changed_.wait_until(lock, cancel->stop_token(), deadline, settled);
    } else {
        changed_.wait_until(lock, deadline, settled);
    }
    // The reply is moved out, so a slot serves a single wait.
    if (reply_) return {Outcome::reply, std::move(*reply_)};
    if (closed_) return {Outcome::closed, Json()};
    if (cancel && cancel->is_cancelled()) return {Outcome::aborted, Json()};
    return {Outcome::timed_out, Json()};
}

std::shared_ptr<McpReplySlot> McpPendingTable::insert(std::int64_t id) {
    auto slot = std::make_shared<McpReplySlot>();
    std::shared_ptr<McpReplySlot> replaced;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return nullptr;
        auto& entry = slots_[id];
        // The old slot is kept so that its waiter can be woken after the lock is released.
        replaced = std::exchange(entry, slot);
    }
    if (replaced) replaced->close();
    return slot;
}

void McpPendingTable::remove(std::int64_t id) {
    std::lock_guard lock(mutex_);
    slots_.erase(id);
}

bool McpPendingTable::deliver(std::int64_t id, Json reply) {
    std::shared_ptr<McpReplySlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(id);
        if (it == slots_.end()) return false;
        slot = std::move(it->second);
        slots_.erase(it);
    }
    slot->fill(std::move(reply));
    return true;
}

void McpPendingTable::close() {
    std::unordered_map<std::int64_t, std::shared_ptr<McpReplySlot>> waiting;
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the same lock as the swap; otherwise an insert in between could
        // leave a request waiting on a slot nobody will close.
        closed_ = true;
        waiting.swap(slots_);
    }
    for (auto& [id, slot] : waiting) slot->close();
}

bool McpPendingTable::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace moxel
