#include "cli/src/modes/interactive/turn.h"

#include "agent/src/run.h"
#include "ai/src/overflow.h"
#include "cli/src/modes/interactive/agent_event_apply.h"
#include "compaction/src/compaction.h"

namespace moxel {
namespace {

constexpr std::string_view overflow_note = "context overflow \u2014 compacted and retried";

// The body of a turn thread; whatever happens, the loop hears of its end.
template <class Body>
std::jthread spawn_turn(const AppEventSender& sender, std::uint64_t id, Body body) {
    return std::jthread([sender, id, body = std::move(body)]() mutable {
        TurnFinished finished{id, std::nullopt, std::nullopt};
        try {
            body(finished);
        } catch (...) {
            // A failed body has no final message; the turn still ends.
        }
        sender.send(std::move(finished));
    });
}

void launch(InteractiveApp& app, CancelToken cancel, std::jthread task, std::uint64_t id) {
    app.running_turn.emplace(id, std::move(cancel), std::move(task));
    app.spinner_tick = 0;
}

// A run of the agent on what its context and queues hold now.
void start_run(InteractiveApp& app) {
    const std::uint64_t id = ++app.last_turn_id;
    CancelToken cancel;
    auto task =
        spawn_turn(app.events.sender, id, [slot = app.agent, cancel](TurnFinished& finished) {
            std::lock_guard lock(slot->agent_mutex);
            finished.final_message = run_agent_loop(slot->agent, cancel);
        });
    launch(app, std::move(cancel), std::move(task), id);
}

void start_overflow_retry(InteractiveApp& app) {
    const std::uint64_t id = ++app.last_turn_id;
    CancelToken cancel;
    // The session stays put while a turn runs: the UI appends to it and switches it only when idle.
    SessionFile* session = &*app.session;
    auto task = spawn_turn(
        app.events.sender, id,
        [slot = app.agent, cancel, session, model = app.model, key = app.keys(app.model.provider),
         sender = app.events.sender](TurnFinished& finished) {
            std::lock_guard lock(slot->agent_mutex);
            Agent& agent = slot->agent;
            std::optional<Message> last_user;
            for (auto it = agent.messages.rbegin(); it != agent.messages.rend(); ++it)
                if (it->as_user()) {
                    last_user = *it;
                    break;
                }
            const auto report = [&sender](const std::string& error) {
                sender.send(TurnNote{EntryKind::Error, "compaction failed: " + error});
            };
            if (!compact_on_overflow(key, agent, *session, model, report)) return;
            sender.send(TurnNote{EntryKind::Info, std::string(overflow_note)});
            finished.persisted_count = agent.messages.size();
            if (last_user) agent.messages.push_back(std::move(*last_user));
            finished.final_message = run_agent_loop(agent, cancel);
        });
    launch(app, std::move(cancel), std::move(task), id);
}

// After the turn thread has ended: what the run left is saved. An aborted answer is not in the
// agent's context, but the session records where the run stopped.
void settle_run(InteractiveApp& app, std::optional<std::size_t> persisted_count) {
    if (persisted_count) app.persisted_count = *persisted_count;
    if (auto cut = std::exchange(app.cut_short, std::nullopt)) {
        std::lock_guard lock(app.agent->agent_mutex);
        auto& messages = app.agent->agent.messages;
        const auto* last = messages.empty() ? nullptr : messages.back().as_assistant();
        if (!last || *last != *cut) messages.emplace_back(std::move(*cut));
    }
    save_new_messages(app);
}

bool should_retry_overflow(const InteractiveApp& app,
                           const std::optional<AssistantMessage>& final_message) {
    return final_message && final_message->stop_reason == StopReason::Error && app.session &&
           !app.session_writes_stopped && !app.overflow_retried &&
           is_context_overflow(*final_message, app.model.context_window);
}

// Messages submitted after the run took its last look at the queues.
bool queued_messages_left(const InteractiveApp& app) {
    return !app.steering_queue->empty() || !app.follow_up_queue->empty();
}

void end_turn(InteractiveApp& app, const TurnFinished& finished) {
    app.running_turn.reset();
    settle_run(app, finished.persisted_count);
    if (should_retry_overflow(app, finished.final_message)) {
        app.overflow_retried = true;
        start_overflow_retry(app);
        return;
    }
    if (queued_messages_left(app)) {
        // The follow-ups go behind the steering messages, as the run would have taken them.
        for (auto& message : app.follow_up_queue->take(QueueMode::All))
            app.steering_queue->push(std::move(message));
        app.overflow_retried = false;
        start_run(app);
    }
}

// Stops the running turn and applies what its thread sent before it ended.
std::optional<std::size_t> stop_running_turn(InteractiveApp& app) {
    const std::uint64_t id = app.running_turn->id;
    app.running_turn.reset();  // cancels and joins
    std::optional<std::size_t> persisted_count;
    while (auto event = app.events.receiver.try_recv()) {
        if (auto* finished = std::get_if<TurnFinished>(&*event)) {
            if (finished->turn_id == id) persisted_count = finished->persisted_count;
            continue;
        }
        apply_app_event(app, std::move(*event));
    }
    return persisted_count;
}

}  // namespace

void start_turn(InteractiveApp& app, const std::string& text) {
    app.transcript.push_entry(EntryKind::User, text);
    app.scroll = 0;
    app.follow_output = true;
    {
        std::lock_guard lock(app.agent->agent_mutex);  // idle: no run holds it
        app.agent->agent.append_user_message(text);
    }
    app.overflow_retried = false;
    start_run(app);
}

void apply_app_event(InteractiveApp& app, AppEvent event) {
    if (auto* agent_event = std::get_if<AgentEvent>(&event)) {
        apply_agent_event(app, *agent_event);
        if (app.follow_output) app.scroll = 0;
    } else if (auto* note = std::get_if<TurnNote>(&event)) {
        add_note(app, note->kind, std::move(note->text));
    } else if (auto* finished = std::get_if<TurnFinished>(&event)) {
        // The end of a turn that an abort already settled is stale.
        if (app.running_turn && app.running_turn->id == finished->turn_id) end_turn(app, *finished);
    }
}

bool abort_turn(InteractiveApp& app) {
    if (!app.running_turn) return false;
    const auto persisted_count = stop_running_turn(app);
    add_note(app, EntryKind::Info, "aborted");
    settle_run(app, persisted_count);
    return true;
}

void stop_turn_for_exit(InteractiveApp& app) {
    if (!app.running_turn) return;
    settle_run(app, stop_running_turn(app));
}

}  // namespace moxel
