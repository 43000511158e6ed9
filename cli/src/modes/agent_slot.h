#pragma once
// The agent of a mode that runs prompts on a thread of their own, and the lock that a running
// prompt holds for its whole run. The mode's own thread takes the lock only while no run holds it
// (after the run's thread has ended), so it never waits on a running turn.
#include <mutex>

#include "agent/src/agent.h"

namespace moxel {

struct AgentSlot {
    explicit AgentSlot(AgentConfig config) : agent(std::move(config)) {}
    std::mutex agent_mutex;  // guards agent
    Agent agent;
};

}  // namespace moxel
