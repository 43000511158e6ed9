#include "cli/src/modes/interactive/operations/turn.h"

#include <fmt/format.h>

#include <string>

#include "ai/src/overflow.h"
#include "cli/src/modes/interactive/operations/agent_event_apply.h"
#include "cli/src/modes/interactive/operations/background_work.h"

namespace moxel {
namespace {

constexpr std::string_view overflow_note = "context overflow \u2014 compacted and retried";

void start_run(InteractiveApp& app) {
    app.conversation.start_run(conversation_links(app));
    report_save_failure(app);  // of the prompt, saved as the run starts
    app.view.reset_spinner();
}

bool should_retry_overflow(const InteractiveApp& app,
                           const std::optional<AssistantMessage>& final_message) {
    return final_message && final_message->stop_reason == StopReason::Error &&
           app.conversation.session() && !app.conversation.writes_stopped() &&
           !app.overflow_retried &&
           is_context_overflow(*final_message, app.models.model().context_window);
}

// The compaction that answers an overflow is recorded and the context reloaded: the prompt runs
// again on the shorter context. It is in that context already: it was saved before the
// compaction began (which refuses while messages are unsaved), and the cut keeps the newest
// prompt.
void retry_after_overflow(InteractiveApp& app) {
    app.view.add_note(EntryKind::Info, std::string(overflow_note));
    start_run(app);
}

void apply_work_answer(InteractiveApp& app, WorkAnswer answer) {
    if (auto* shared = std::get_if<ShareAnswer>(&answer))
        return apply_share_answer(app.view, *shared);
    auto& compacted = std::get<CompactionAnswer>(answer);
    const bool overflow = compacted.overflow;
    if (record_compaction_answer(app, std::move(compacted)) && overflow) retry_after_overflow(app);
}

void end_work(InteractiveApp& app, WorkFinished finished) {
    report_save_failure(app);
    if (finished.failure) app.view.add_note(EntryKind::Error, std::move(*finished.failure));
    if (finished.answer) return apply_work_answer(app, std::move(*finished.answer));
    if (should_retry_overflow(app, finished.final_message)) {
        app.overflow_retried = true;
        start_compaction(app, std::nullopt, true);
        return;
    }
    // Messages submitted after the run took its last look at the queues.
    if (app.conversation.has_queued()) {
        app.conversation.requeue_follow_ups();
        app.overflow_retried = false;
        start_run(app);
    }
}

// Says what ctrl+c stopped: a background job is not the turn the user may think of.
std::string aborted_note(WorkKind kind) {
    if (kind == WorkKind::AgentRun) return "aborted";
    return fmt::format("{} aborted", work_name(kind));
}

}  // namespace

void start_turn(InteractiveApp& app, std::string text) {
    // One copy of the prompt, shared by the transcript and the agent's message.
    Message message = user_message_from_text(text);
    std::string().swap(text);
    app.view.transcript().push_entry(EntryKind::User,
                                     shared_visible_text(message.as_user()->content));
    app.view.scroll_to_bottom();
    app.conversation.add_user_message(std::move(message));
    app.overflow_retried = false;
    start_run(app);
}

void apply_app_event(InteractiveApp& app, AppEvent event) {
    if (auto* agent_event = std::get_if<AgentEvent>(&event)) {
        apply_agent_event(app, *agent_event);
        app.view.follow_new_output();
    } else if (auto* finished = std::get_if<WorkFinished>(&event)) {
        // The end of work that an abort already settled is stale.
        if (app.conversation.finish(*finished)) end_work(app, std::move(*finished));
    }
}

bool abort_turn(InteractiveApp& app) {
    const std::optional<WorkKind> kind = app.conversation.work();
    if (!kind || !app.conversation.stop(conversation_links(app))) return false;
    app.view.add_note(EntryKind::Info, aborted_note(*kind));
    report_save_failure(app);
    return true;
}

void stop_turn_for_exit(InteractiveApp& app) { app.conversation.stop(conversation_links(app)); }

}  // namespace moxel
