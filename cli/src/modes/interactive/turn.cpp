/*
 * Carries a turn from the submitted prompt to its end. start_turn adds the message and starts a
 * run; what the work reports comes back through apply_app_event, and end_work decides whether its
 * end leads to a compaction, another run or nothing more. The flag overflow_retried is shared by
 * these steps and keeps an overflow from being answered by compaction again and again.
 */
#include "cli/src/modes/interactive/turn.h"

#include "ai/src/overflow.h"
#include "cli/src/modes/interactive/agent_event_apply.h"
#include "cli/src/modes/interactive/background_work.h"

namespace moxel {
namespace {

constexpr std::string_view overflow_note = "context overflow \u2014 compacted and retried";

void start_run(InteractiveApp& app) {
    app.conversation.start_run(conversation_links(app));
    app.view.reset_spinner();
}

bool should_retry_overflow(const InteractiveApp& app,
                           const std::optional<AssistantMessage>& final_message) {
    // The message is tested before it is read. With overflow_retried set, a second overflow of the
    // same prompt is not retried, so the error stands.
    return final_message && final_message->stop_reason == StopReason::Error &&
           app.conversation.session() && !app.conversation.writes_stopped() &&
           !app.overflow_retried &&
           is_context_overflow(*final_message, app.models.model().context_window);
}

// Messages submitted after the run took its last look at the queues.
bool queued_messages_left(const InteractiveApp& app) {
    return !app.conversation.steering_queue()->empty() ||
           !app.conversation.follow_up_queue()->empty();
}

// The compaction that answers an overflow is recorded: the prompt runs again on the shorter
// context.
void retry_after_overflow(InteractiveApp& app) {
    std::optional<Message> last_user;
    // A copy, taken before reload_context, so the prompt can be moved out of it. Searching from
    // the back finds the latest user message, behind the failed answer.
    std::vector<Message> messages = app.conversation.messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->as_user()) {
            last_user = std::move(*it);
            break;
        }
    app.conversation.reload_context();
    app.view.add_note(EntryKind::Info, std::string(overflow_note));
    // The prompt is added after the reload, so it is the last message the new run sees. The block
    // releases the lock before start_run, since a run holds this mutex itself.
    if (last_user) {
        std::lock_guard lock(app.conversation.agent()->agent_mutex);  // idle: no run holds it
        app.conversation.agent()->agent.messages.push_back(std::move(*last_user));
    }
    start_run(app);
}

void apply_work_answer(InteractiveApp& app, WorkAnswer answer) {
    if (auto* shared = std::get_if<ShareAnswer>(&answer))
        return apply_share_answer(app.view, *shared);
    // std::get throws for any other alternative, so a new kind of answer needs its own branch
    // above.
    auto& compacted = std::get<CompactionAnswer>(answer);
    // Read before the answer is moved away. The prompt runs again only if the compaction was
    // recorded and an overflow had asked for it.
    const bool overflow = compacted.overflow;
    if (record_compaction_answer(app, std::move(compacted)) && overflow) retry_after_overflow(app);
}

void end_work(InteractiveApp& app, WorkFinished finished) {
    report_save_failure(app);
    if (finished.answer) return apply_work_answer(app, std::move(*finished.answer));
    // Checked before the queues: queued messages stay where they are while the compaction runs.
    if (should_retry_overflow(app, finished.final_message)) {
        app.overflow_retried = true;
        start_compaction(app, std::nullopt, true);
        return;
    }
    if (queued_messages_left(app)) {
        // The follow-ups go behind the steering messages, as the run would have taken them.
        for (auto& message : app.conversation.follow_up_queue()->take(QueueMode::All))
            app.conversation.steering_queue()->push(std::move(message));
        // The queued messages count as a new prompt, with an overflow retry of their own.
        app.overflow_retried = false;
        start_run(app);
    }
}

}  // namespace

// Must be called while no run is active, as it takes the agent's mutex on the caller's thread.
void start_turn(InteractiveApp& app, const std::string& text) {
    app.view.transcript().push_entry(EntryKind::User, text);
    app.view.scroll_to_bottom();
    {
        std::lock_guard lock(app.conversation.agent()->agent_mutex);  // idle: no run holds it
        app.conversation.agent()->agent.append_user_message(text);
    }
    app.overflow_retried = false;
    start_run(app);
}

void apply_app_event(InteractiveApp& app, AppEvent event) {
    if (auto* agent_event = std::get_if<AgentEvent>(&event)) {
        apply_agent_event(app, *agent_event);
        app.view.follow_new_output();
    } else if (auto* note = std::get_if<TurnNote>(&event)) {
        app.view.add_note(note->kind, std::move(note->text));
    } else if (auto* finished = std::get_if<WorkFinished>(&event)) {
        // The end of work that an abort already settled is stale.
        if (app.conversation.finish(*finished)) end_work(app, std::move(*finished));
    }
}

bool abort_turn(InteractiveApp& app) {
    // When there was nothing to stop, no note is shown and the caller gets false.
    if (!app.conversation.stop(conversation_links(app))) return false;
    app.view.add_note(EntryKind::Info, "aborted");
    // Reported here because the stopped work's own end is refused by finish and never reaches
    // end_work.
    report_save_failure(app);
    return true;
}

void stop_turn_for_exit(InteractiveApp& app) { app.conversation.stop(conversation_links(app)); }

}  // namespace moxel
