#pragma once
// The conversation the application holds, and the one owner of what must agree in it: the session
// file, the agent that answers (with its two queues), how many of the agent's messages the file
// already holds and the answer that an abort cut short; also the one piece of work that runs on it
// at a time (an agent run, a compaction or a share). Nothing else changes these: others read the
// agent, and add to it and its queues through the operations here. The operations keep the orders
// that matter: the running work is stopped and what it produced saved, into its own session,
// before the conversation is replaced or its leaf moved. How the messages and entries reach the
// file (as they end, in order, entries waiting behind unsaved messages) is the SessionSaver's,
// which every mode shares.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/src/agent.h"
#include "cli/src/modes/agent_slot.h"
#include "cli/src/modes/interactive/conversation/app_event.h"
#include "cli/src/modes/session_saver.h"
#include "platform/src/cancel.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

// One thread of work on the conversation. Dropping it cancels the work and joins the thread.
class RunningWork {
  public:
    RunningWork(std::uint64_t id, CancelToken cancel, std::jthread task)
        : id(id), cancel(std::move(cancel)), task(std::move(task)) {}
    RunningWork(const RunningWork&) = delete;
    RunningWork& operator=(const RunningWork&) = delete;
    ~RunningWork() {
        cancel.cancel();
        if (task.joinable()) task.join();
    }

    std::uint64_t id = 0;
    CancelToken cancel;
    std::jthread task;
};

// What runs on the conversation, for the activity line and for what a key may do meanwhile.
enum class WorkKind : std::uint8_t { AgentRun, Compaction, Share };

// How the notes and the log name the work: "agent run", "compaction", "share".
std::string_view work_name(WorkKind kind);

// What the operations need of the application around the conversation: the configuration that
// every new agent is built from, the channel that agents and work report on, and what applies an
// event that stopped work sent before it ended (to the transcript).
struct ConversationLinks {
    const AgentConfig& config;
    AppEventChannel& events;
    std::function<void(AppEvent)> apply;
};

// The body of a thread of work; it fills in its end (the final message, or its answer).
using WorkBody = std::function<void(WorkFinished& finished, const CancelToken& cancel)>;

class Conversation {
  public:
    Conversation() = default;
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    const std::optional<SessionFile>& session() const { return session_; }
    // The agent, to read under its lock; absent only before the first switch_to.
    std::shared_ptr<const AgentSlot> agent() const { return agent_; }
    // How many messages the session file lacks after the last save failed (0 without a session).
    std::size_t unsaved_count() const { return saver_.unsaved_count(); }
    // The error of the last save that left messages unsaved.
    std::string last_save_error() const { return saver_.last_error().value_or(""); }
    // A failed write left the file in a state that no line may follow (see SessionFile).
    bool writes_stopped() const { return session_ && session_->writes_stopped(); }
    bool busy() const { return work_.has_value(); }
    std::optional<WorkKind> work() const;
    // Copies of the agent's messages, under its lock. Idle only.
    std::vector<Message> messages() const;
    // Calls `visit` with each of the agent's messages, oldest first, under its lock, without the
    // copies: a long session's conversation is not held twice. Idle only.
    void visit_messages(const std::function<void(const Message&)>& visit) const;

    // Makes `session` (none: nothing is recorded) the conversation, with a new agent holding its
    // context at its leaf. Running work is stopped first and its messages saved into the session
    // they belong to; what still cannot be saved is left behind (see save_before_switch).
    void switch_to(const ConversationLinks& links, std::optional<SessionFile> session);

    // Stops the running work and saves what the file lacks, before the conversation is left for
    // another session. A failure is the caller's to show (it refuses the switch): the save state
    // counts it as told.
    Status save_before_switch(const ConversationLinks& links);

    // Moves the session's leaf to the entry and the agent's context with it, after stopping the
    // running work (which saves it). No such entry, or writes stopped, fails before anything is
    // stopped; messages that stay unsaved, or a leaf entry that cannot be written, fail after the
    // stop and move nothing (the unsaved messages stay in the agent).
    Result<std::string> navigate(const ConversationLinks& links, std::string_view entry_id);

    // A new agent from the configuration (a new model or level) with the same messages. Idle only.
    void rebuild_agent(const ConversationLinks& links);

    // The one way the application writes its session. When idle, the messages the file lacks are
    // appended first (the entry then follows them); a failure leaves the session as it was, and
    // so does a file that still lacks messages.
    Result<std::string> append(SessionEntry entry);
    // These entries follow the messages they were made after: while messages are unsaved they
    // wait in memory and are written behind them by the save that catches up.
    Result<std::string> append_model_change(std::string_view provider, std::string_view model_id);
    Result<std::string> append_thinking_level_change(std::string_view level);
    Result<std::string> append_session_info(std::string_view name);
    Result<std::string> append_label(std::string_view target_id, std::optional<std::string> label);

    // Appends the agent's messages that the session does not hold yet, in order, then the
    // entries that waited for them; the count of saved messages grows with each one written. The
    // first failure is returned (the rest wait for the next save). Idle only: takes the agent's
    // lock.
    Status save_new_messages();
    // The failure of saving messages that nobody has shown yet (the settling of finished or
    // stopped work saves them too); once only, and once for saves that keep failing.
    std::optional<std::string> take_save_failure() { return saver_.take_failure(); }
    // Whether a compaction may rebuild the context from the file (see SessionSaver): what the file
    // lacks is saved first, and the refusal's reason is the caller's to show. Idle only.
    Status save_before_compaction();

    // An event of the running agent (a message, a tool result or a turn that ended), for the
    // file. An answer that an abort cut short, which the run leaves out of the agent's context,
    // joins the context when the work is settled: the file holds where the run stopped.
    void record(const AgentEvent& event);

    // Replaces the agent's context with the session's at its leaf (after a compaction entry),
    // keeping the agent and its queues. Idle only.
    void reload_context();

    // The user's prompt at the end of the agent's context. Idle only.
    void add_user_message(std::string_view text);
    // The same, for a message built by the caller (whose text the transcript may share).
    void add_user_message(Message message);
    // A message for the running agent to take at its next step.
    void queue_steering(Message message);
    bool has_queued() const;
    // Empties both queues (steering first) into the texts of their messages.
    std::vector<std::string> take_queued_texts();
    // Puts the follow-ups behind the steering messages, as a run would take them.
    void requeue_follow_ups();
    // The thinking level of the live agent (the configuration holds it for new ones). Idle only.
    void set_thinking_level(ThinkingLevel level);

    // A run of the agent on what its context and queues hold now. Idle only.
    void start_run(const ConversationLinks& links);
    // Other work on a thread of its own (a compaction, a share). Idle only.
    void start_work(const ConversationLinks& links, WorkKind kind, WorkBody body);

    // The end of a thread of work, from the channel: the work is over and an agent run's messages
    // are saved. False for the end of work that is no longer running (it was stopped): drop it.
    bool finish(const WorkFinished& finished);

    // Stops the running work: cancels it, waits for its thread, applies what it sent before it
    // ended and saves what it produced. False when nothing was running.
    bool stop(const ConversationLinks& links);

  private:
    // Builds the agent, fills its messages and installs it: the one place that replaces the
    // agent. The saver's count is the caller's.
    void install_agent(const ConversationLinks& links, std::vector<Message> messages);
    void launch(const ConversationLinks& links, WorkKind kind, WorkBody body);
    // The entry behind the messages it was made after (see SessionSaver::append_in_order).
    Result<std::string> append_in_order(SessionEntry entry);
    SessionFile* recorded_session() { return session_ ? &*session_ : nullptr; }
    std::size_t messages_count() const;
    // After the thread of work has ended: an answer the run left out joins the context and what
    // the session lacks is appended (a failure waits in take_save_failure).
    void settle();
    std::optional<SessionFile> session_;
    std::shared_ptr<AgentSlot> agent_;
    MessageQueueHandle steering_queue_;
    MessageQueueHandle follow_up_queue_;
    SessionSaver saver_;
    // Work runs whose events are recorded, and how many messages the agent held at its start.
    bool recording_ = false;
    std::size_t run_start_ = 0;
    std::optional<RunningWork> work_;
    WorkKind work_kind_ = WorkKind::AgentRun;
    std::uint64_t last_work_id_ = 0;
};

}  // namespace moxel
