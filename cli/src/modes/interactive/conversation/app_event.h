#pragma once
// What the turn thread (or the thread of a compaction or a share) tells the main loop, over one
// unbounded channel whose every send also wakes the loop's poll: a copy of each agent event and
// the end of the turn thread's body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "agent/src/agent.h"
#include "cli/src/modes/agent_slot.h"
#include "cli/src/oneshot/share_gist.h"
#include "compaction/src/compaction.h"
#include "platform/src/channel.h"
#include "platform/src/result.h"
#include "platform/src/wake_fd.h"

namespace moxel {

// A compaction's summary, worked out off the loop, with what it was asked for: the session and
// the leaf it was planned on, so that an answer for another conversation is dropped.
struct CompactionAnswer {
    std::string session_id;
    std::optional<std::string> leaf;
    CompactionPlan plan;
    Result<std::string> summary;
    // It answers a context overflow: the prompt is run again once the summary is recorded.
    bool overflow = false;
    // It compacts a session just opened that did not fit the model's window.
    bool opening = false;
};

// The outcome of a share: the page written to `path` (or `write_error`), then the upload.
struct ShareAnswer {
    std::string shown_id;  // the session's id as the notice shows it
    std::string path;
    std::optional<std::string> write_error;
    GistOutcome outcome;
    // The messages that the page lacks: the session file could not take them.
    std::size_t unsaved = 0;
};

using WorkAnswer = std::variant<CompactionAnswer, ShareAnswer>;

// The body of work `work_id` (an agent run, a compaction, a share) has ended; the thread is about
// to return. Sent after an agent run's own agent_end, so the loop sees every event of the run
// first.
struct WorkFinished {
    std::uint64_t work_id = 0;
    // The run's final message; absent when the body failed or ran no agent loop.
    std::optional<AssistantMessage> final_message;
    // What a compaction or a share worked out; absent for agent runs and for work that failed.
    std::optional<WorkAnswer> answer;
    // Why the body failed (it threw).
    std::optional<std::string> failure;
};

using AppEvent = std::variant<AgentEvent, WorkFinished>;

class AppEventSender {
  public:
    AppEventSender() = default;
    AppEventSender(Sender<AppEvent> sender, std::shared_ptr<const WakeFd> wake)
        : sender_(std::move(sender)), wake_(std::move(wake)) {}

    // Queues without waiting and wakes the loop; dropped silently once the loop is gone.
    void send(AppEvent event) const;

  private:
    Sender<AppEvent> sender_;
    std::shared_ptr<const WakeFd> wake_;
};

struct AppEventChannel {
    AppEventSender sender;
    Receiver<AppEvent> receiver;
    std::shared_ptr<const WakeFd> wake;  // readable while events may be waiting
};

Result<AppEventChannel> make_app_event_channel();

// The agent behind its lock, with a listener that copies every event into the channel.
std::shared_ptr<AgentSlot> build_app_agent(const AgentConfig& config, const AppEventSender& sender);

}  // namespace moxel
