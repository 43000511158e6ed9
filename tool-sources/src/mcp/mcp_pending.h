#pragma once
// The requests of one MCP connection that wait for their replies: request id -> one-shot reply
// slot. The reader fills the slots; when it ends, every slot still waiting is closed, and so is
// the table, so that no request waits for a server that can no longer answer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/src/cancel.h"
#include "platform/src/json.h"

namespace moxel {

class McpReplySlot {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { reply, closed, timed_out, aborted };
    struct Waited {
        Outcome outcome;
        Json reply;  // set for Outcome::reply
    };

    // The first of fill and close counts; later calls do nothing.
    void fill(Json reply);
    void close();

    // Waits for the reply until the slot is closed, the deadline passes or `cancel` fires. A
    // reply that is there wins over everything else.
    Waited wait(Clock::time_point deadline, const CancelToken* cancel);

  private:
    std::mutex mutex_;  // guards the two members below
    std::condition_variable_any changed_;
    std::optional<Json> reply_;
    bool closed_ = false;
};

class McpPendingTable {
  public:
    // A new slot for `id`, replacing (and closing) one still there; nothing once the table is
    // closed.
    std::shared_ptr<McpReplySlot> insert(std::int64_t id);
    void remove(std::int64_t id);
    // Hands `reply` to the slot of `id` and removes it; false when nobody waits for that id.
    bool deliver(std::int64_t id, Json reply);
    // Closes every waiting slot; later inserts fail.
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;  // guards the slots and the flag
    std::unordered_map<std::int64_t, std::shared_ptr<McpReplySlot>> slots_;
    bool closed_ = false;
};

}  // namespace moxel
