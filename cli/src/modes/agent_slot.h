#pragma once
// The agent of a mode that runs prompts on a thread of their own, and the lock that a running
// prompt holds for its whole run. The mode's own thread takes the lock only while no run holds it
// (after the run's thread has ended), so it never waits on a running turn.
#include <cstddef>
#include <mutex>
#include <vector>

#include "agent/src/agent.h"

namespace moxel {

struct AgentSlot {
    explicit AgentSlot(AgentConfig config) : agent(std::move(config)) {}
    mutable std::mutex agent_mutex;  // guards agent; readers of a const slot lock it too
    Agent agent;
};

// Copies of the agent's messages from index `from` on (none when it has fewer), taken under the
// lock: what a session has not recorded yet.
inline std::vector<Message> messages_since(const AgentSlot& slot, std::size_t from) {
    std::lock_guard lock(slot.agent_mutex);
    const auto& messages = slot.agent.messages;
    if (from >= messages.size()) return {};
    return {messages.begin() + static_cast<std::ptrdiff_t>(from), messages.end()};
}

}  // namespace moxel
