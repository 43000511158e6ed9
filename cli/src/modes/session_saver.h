#pragma once
// The one keeper of how an agent's conversation reaches its session file, for every mode (the
// app, print, JSON and RPC): how many of the agent's messages the file holds and which it lacks,
// the order they are written in, the entries that wait behind unsaved messages, whether a
// compaction may run, and what the user has been told.
//
// During a run each message is written as it ends (the answer, each tool result in call order,
// placed by its call's position), so that a crash loses at most the message being streamed; a
// result whose tool sent no end event is written when its turn ends; at each save whatever the
// file still lacks. A failed write leaves the session and its file as they were (SessionFile cuts
// a partial line back), so the message waits for the next save and every message's parent is an
// entry the file holds. An entry made meanwhile (a model, a thinking level, a name, a label)
// waits behind the messages it was made after and is written in that order. A compaction
// rebuilds the context from the file: it runs only once the file lacks nothing that failed.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent_event.h"
#include "cli/src/modes/tool_results_in_call_order.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

// "1 unsaved message", "3 unsaved messages": how every mode counts what the file lacks.
std::string unsaved_messages_text(std::size_t count);
// "1 message was not saved to PATH", "3 messages were not saved to PATH": what a mode tells as it
// ends with messages the file lacks.
std::string messages_not_saved_text(std::size_t count, const std::filesystem::path& path);
// What a context overflow's retry says when the compaction it needs is refused: the count of what
// the file lacks, or else the refusal's `reason`.
std::string overflow_compaction_refusal(std::size_t unsaved, std::string_view reason);

class SessionSaver {
  public:
    // The agent's first `saved` messages are in the file (a new agent, a loaded or compacted
    // session); nothing waits and nothing failed.
    void reset(std::size_t saved);

    // How many of the agent's messages the file holds (or, without a session, were passed by).
    std::size_t saved_count() const;
    // How many of the agent's messages the file lacks after a failed write: those not appended
    // and those that a new session holds in memory until its first write. 0 when nothing failed.
    std::size_t unsaved_count() const;
    // Unsaved messages, or entries waiting behind them.
    bool lacks_any() const;
    // The error of the last write that left something unsaved.
    std::optional<std::string> last_error() const;
    // The error of a failed write that nobody has been told of yet; once for a row of failures,
    // until the file catches up.
    std::optional<std::string> take_failure();
    // The caller refused what needed the save and says why itself: the failure counts as told.
    void refused();

    // A run starts on the agent, whose messages from saved_count() on are `unsaved` (the prompt
    // among them). They are written with the run's first answer: a request that fails (a context
    // overflow the caller may retry) writes nothing.
    void start_run(std::vector<Message> unsaved);
    // Whether observe() needs the event (a message, a tool result or a turn that ended).
    static bool records(const AgentEvent& event);
    // Follows the run's events, in the order the agent sent them; may be called from the tool
    // threads.
    void observe(SessionFile* session, const AgentEvent& event);
    // The answer an abort cut short (the agent leaves it out of its context): the caller adds it
    // to the context, so that the session shows where the run stopped.
    std::optional<AssistantMessage> take_cut_short();

    // Appends `unsaved`, the agent's messages from saved_count() on, in order, each followed by
    // the entries made after it (without a session they only count as saved). The first failure
    // is returned; the rest waits.
    Status save(SessionFile* session, std::vector<Message> unsaved);

    // Appends the entry behind the messages it was made after: at once when the file lacks
    // nothing, else it waits for the save that writes them. The caller saves first when it knows
    // the agent's messages (idle). The entry's id either way.
    Result<std::string> append_in_order(SessionFile& session, SessionEntry entry);
    // Appends the entry now, behind every message: refused (and the failure told by the caller)
    // when the file still lacks something.
    Result<std::string> append_now(SessionFile& session, SessionEntry entry);

    // Whether a compaction may rebuild the context from the file: a failed write is first retried
    // with `unsaved` (the agent's messages from saved_count() on); what is still missing (or a
    // file that takes no more lines) refuses it, with a reason for the caller to tell
    // ("N unsaved messages", or the stopped file's error). A run's messages that merely wait for
    // its first answer are the caller's to carry over.
    Status save_before_compaction(SessionFile* session, std::vector<Message> unsaved);

  private:
    struct WaitingEntry {
        std::size_t after = 0;  // how many of the agent's messages were known when it was made
        SessionEntry entry;
    };

    Status write_waiting(SessionFile* session);
    Status write_entries_up_to(SessionFile& session, std::size_t messages);
    void note_failure(SessionFile* session, std::string error);
    void queue(std::vector<Message> ready, SessionFile* session);
    bool lacks_any_locked() const;

    mutable std::mutex mutex_;  // guards every member: tool threads report their results
    std::size_t saved_ = 0;
    std::vector<Message> waiting_;  // the agent's messages from saved_ on, as far as known
    std::vector<WaitingEntry> entries_;
    std::size_t held_in_memory_ = 0;
    std::optional<std::string> last_error_;
    std::optional<std::string> failure_;
    bool failing_ = false;
    // The tool results of the answer being recorded, until they are next in line.
    ToolResultsInCallOrder results_;
    std::optional<AssistantMessage> cut_short_;
};

}  // namespace moxel
