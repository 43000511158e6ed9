#pragma once
// Records an agent's messages into its session file: during a run each message as it ends (the
// assistant message, each tool result in call order), so that a crash loses at most the message
// being streamed; and at each save whatever the file still lacks. The saved count grows with each
// message written. A failed write leaves the session and its file as they were (SessionFile cuts
// a partial line back), so the message waits for the next save and every message's parent is an
// entry the file holds.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/agent_event.h"
#include "cli/src/modes/tool_results_in_call_order.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

class SessionRecorder {
  public:
    // The agent's first `saved` messages are in the file (a new agent, a loaded session); nothing
    // waits.
    void reset(std::size_t saved);

    // How many of the agent's messages the file holds (or, without a session, were passed by).
    std::size_t saved_count() const;
    // How many of the agent's messages the file lacks after a failed write: those not appended
    // and those that a new session holds in memory until its first write. 0 when nothing failed.
    std::size_t unsaved_count() const;
    // The error of the last write that left messages unsaved.
    std::optional<std::string> last_error() const;
    // The error of a failed write that nobody has taken yet; once for a row of failures, until
    // the file catches up.
    std::optional<std::string> take_failure();

    // A run starts on the agent, whose messages from saved_count() on are `unsaved` (the prompt
    // among them). They are written with the run's first answer: a request that fails (a context
    // overflow the caller may retry) writes nothing.
    void start_run(std::vector<Message> unsaved);
    // Whether observe() needs the event (a message or a tool result that ended).
    static bool records(const AgentEvent& event);
    // Follows the run's events; may be called from the tool threads.
    void observe(SessionFile* session, const AgentEvent& event);
    // The answer an abort cut short (the agent leaves it out of its context): the caller adds it
    // to the context, so that the session shows where the run stopped.
    std::optional<AssistantMessage> take_cut_short();

    // Appends `unsaved`, the agent's messages from saved_count() on, in order (without a session
    // they only count as saved). The first failure is returned; the rest waits.
    Status save(SessionFile* session, std::vector<Message> unsaved);

  private:
    Status write_waiting(SessionFile* session);
    void on_tool_result(SessionFile* session, const std::string& call_id, const Message& result);

    mutable std::mutex mutex_;  // guards every member: tool threads report their results
    std::size_t saved_ = 0;
    std::vector<Message> waiting_;  // the agent's messages from saved_ on, as far as known
    std::size_t held_in_memory_ = 0;
    std::optional<std::string> last_error_;
    std::optional<std::string> failure_;
    bool failing_ = false;
    // The tool results of the answer being recorded, until they are next in line.
    ToolResultsInCallOrder results_;
    std::optional<AssistantMessage> cut_short_;
};

}  // namespace moxel
