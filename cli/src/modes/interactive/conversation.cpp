/*
 * Keeps a conversation's agent, its session file and its one piece of background work in step.
 * Work runs on its own thread and reports its end as an event; finish() or stop() then joins the
 * thread and settles, which saves the agent's new messages. persisted_count_ marks where those new
 * messages begin. A failed write stops further writes until switch_to() installs another session.
 * Whatever moves to another place in the history stops the work first.
 */
#include "cli/src/modes/interactive/conversation.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>

#include "agent/src/run.h"
#include "platform/src/log.h"

namespace moxel {
namespace {

constexpr std::string_view log_target = "moxel_cli::interactive";

// What the log calls the work that failed.
std::string_view failure_message(WorkKind kind) {
    // There is no default case, so a compiler that checks switches can point out a kind added
    // later.
    switch (kind) {
        case WorkKind::AgentRun:
            return "agent run failed";
        case WorkKind::Compaction:
            return "compaction failed";
        case WorkKind::Share:
            return "share failed";
    }
    return "work failed";
}

// The body of a thread of work; whatever happens, the loop hears of its end.
std::jthread spawn_work(const AppEventSender& sender, std::uint64_t id, WorkKind kind,
                        CancelToken cancel, WorkBody body) {
    // The thread owns copies of all it needs and holds no reference to the Conversation.
    return std::jthread([sender, id, kind, cancel = std::move(cancel), body = std::move(body)] {
        // The body fills this in by reference; if it throws, whatever it had not set stays empty.
        WorkFinished finished{id, std::nullopt, std::nullopt};
        try {
            body(finished, cancel);
        } catch (const std::exception& error) {
            // A failed body has no final message; the work still ends.
            log_event(LogLevel::error, log_target, failure_message(kind), {{"err", error.what()}});
        } catch (...) {
            // An exception that left the thread's function would end the whole program, so other
            // types are caught too.
            log_event(LogLevel::error, log_target, failure_message(kind),
                      {{"err", "unknown exception"}});
        }
        sender.send(std::move(finished));
    });
}

}  // namespace

std::optional<WorkKind> Conversation::work() const {
    if (!work_) return std::nullopt;
    // The kind keeps its last value after the work has ended, so it means something only while
    // work_ is set.
    return work_kind_;
}

std::vector<Message> Conversation::messages() const {
    if (!agent_) return {};
    return messages_since(*agent_, 0);
}

void Conversation::visit_messages(const std::function<void(const Message&)>& visit) const {
    if (!agent_) return;
    std::lock_guard lock(agent_->agent_mutex);
    // The visitor runs with the mutex held, so it should be brief.
    for (const auto& message : agent_->agent.messages) visit(message);
}

// Puts a new agent in place with the given messages, of which the first `persisted_count` need no
// saving.
void Conversation::install_agent(const ConversationLinks& links, std::vector<Message> messages,
                                 std::size_t persisted_count) {
    auto slot = build_app_agent(links.config, links.events.sender);
    slot->agent.messages = std::move(messages);
    // The queues belong to the agent and must change with it; otherwise queued input would go to
    // the one being replaced.
    steering_queue_ = slot->agent.steering_queue();
    follow_up_queue_ = slot->agent.follow_up_queue();
    agent_ = std::move(slot);
    persisted_count_ = persisted_count;
}

void Conversation::switch_to(const ConversationLinks& links, std::optional<SessionFile> session) {
    // The old run's answer belongs in the old session: it is settled there before the switch.
    stop(links);
    session_ = std::move(session);
    // The failure concerned the old session's file; the new one starts with writes allowed.
    writes_stopped_ = false;
    // Left in place, the old partial answer would be added to the new session's messages by the
    // next settle().
    cut_short_.reset();
    std::vector<Message> context;
    if (session_) context = session_->build_context().messages;
    // All of these messages come from the file. With 12 of them the count is 12, and the next
    // message added is the first to be saved.
    const std::size_t count = context.size();
    install_agent(links, std::move(context), count);
}

Result<std::string> Conversation::navigate(const ConversationLinks& links,
                                           std::string_view entry_id) {
    // Comes first so that the running work's messages are saved at the old position, not after the
    // move.
    stop(links);
    if (!session_) return fail("no session");
    if (!session_->find_entry(entry_id)) return fail(fmt::format("entry {} not found", entry_id));
    // Tested after stop(), whose own saving may be what failed.
    if (writes_stopped_) return fail(std::string(writes_stopped_error));
    auto moved = write(session_->navigate_to(entry_id));
    if (!moved) return moved;
    std::vector<Message> context = session_->build_context().messages;
    const std::size_t count = context.size();
    install_agent(links, std::move(context), count);
    return moved;
}

void Conversation::rebuild_agent(const ConversationLinks& links) {
    // The count is carried over unchanged: with 10 messages and a count of 8, the last 2 are still
    // to be saved.
    install_agent(links, messages(), persisted_count_);
}

// Each write's result passes through here, so a single failure makes append() and navigate()
// refuse from then on.
Result<std::string> Conversation::write(Result<std::string> appended) {
    if (!appended) writes_stopped_ = true;
    return appended;
}

Result<std::string> Conversation::append(SessionEntry entry) {
    if (!session_) return fail("no session");
    if (writes_stopped_) return fail(std::string(writes_stopped_error));
    return write(session_->append_entry(std::move(entry)));
}

Result<std::string> Conversation::append_model_change(std::string_view provider,
                                                      std::string_view model_id) {
    // append() makes the same test, but next_entry_base() is called on the session before append()
    // is entered. The three methods below test for the same reason.
    if (!session_) return fail("no session");
    return append(ModelChangeEntry{session_->next_entry_base(), std::string(provider),
                                   std::string(model_id)});
}

Result<std::string> Conversation::append_thinking_level_change(std::string_view level) {
    if (!session_) return fail("no session");
    return append(ThinkingLevelChangeEntry{session_->next_entry_base(), std::string(level)});
}

Result<std::string> Conversation::append_session_info(std::string_view name) {
    if (!session_) return fail("no session");
    return append(session_info_entry(session_->next_entry_base(), name));
}

Result<std::string> Conversation::append_label(std::string_view target_id,
                                               std::optional<std::string> label) {
    if (!session_) return fail("no session");
    return append(
        LabelEntry{session_->next_entry_base(), std::string(target_id), std::move(label)});
}

Status Conversation::save_new_messages() {
    if (!agent_) return {};
    std::vector<Message> fresh = messages_since(*agent_, persisted_count_);
    // Moves on before anything is written, so no message is tried twice. With 5 messages and a
    // count of 3, two are fresh and the count becomes 5, even if the first append fails and the
    // second is never tried.
    persisted_count_ += fresh.size();
    if (!session_ || writes_stopped_) return {};
    for (auto& message : fresh) {
        auto appended = append(MessageEntry{session_->next_entry_base(), std::move(message)});
        if (!appended) {
            // Kept as well as returned, because settle() ignores the returned status.
            save_failure_ = appended.error();
            return fail(appended.error());
        }
    }
    return {};
}

// Replaces the messages inside the present agent, which keeps its queues, unlike install_agent().
void Conversation::reload_context() {
    if (!session_ || !agent_) return;
    std::vector<Message> context = session_->build_context().messages;
    persisted_count_ = context.size();
    std::lock_guard lock(agent_->agent_mutex);
    agent_->agent.messages = std::move(context);
}

void Conversation::launch(const ConversationLinks& links, WorkKind kind, WorkBody body) {
    // Ids only rise, so finish() can tell the end of earlier work from that of the present work.
    const std::uint64_t id = ++last_work_id_;
    CancelToken cancel;
    auto task = spawn_work(links.events.sender, id, kind, cancel, std::move(body));
    work_.emplace(id, std::move(cancel), std::move(task));
    work_kind_ = kind;
}

void Conversation::start_run(const ConversationLinks& links) {
    launch(links, WorkKind::AgentRun,
           [slot = agent_](WorkFinished& finished, const CancelToken& cancel) {
               // Held for the whole run: visit_messages() and reload_context() take the same mutex
               // and wait until it ends.
               std::lock_guard lock(slot->agent_mutex);
               finished.final_message = run_agent_loop(slot->agent, cancel);
           });
}

void Conversation::start_work(const ConversationLinks& links, WorkKind kind, WorkBody body) {
    launch(links, kind, std::move(body));
}

bool Conversation::finish(const WorkFinished& finished) {
    // With work 4 running, a late end of work 3 is ignored and nothing is settled.
    if (!work_ || work_->id != finished.work_id) return false;
    work_.reset();  // its thread is ending: joined here
    settle();
    return true;
}

bool Conversation::stop(const ConversationLinks& links) {
    if (!work_) return false;
    work_.reset();  // cancels and joins
    // The thread has been joined, so everything it sent is already waiting here. The other events
    // are applied before settle() saves.
    while (auto event = links.events.receiver.try_recv()) {
        // The end of the stopped work, with its answer (a summary, a share), goes with it; so
        // does the end of work stopped before.
        if (std::holds_alternative<WorkFinished>(*event)) continue;
        links.apply(std::move(*event));
    }
    settle();
    return true;
}

void Conversation::settle() {
    // The exchange empties cut_short_, so a partial answer is added at most once. The lock ends
    // with this block, before the saving below reads the messages.
    if (auto cut = std::exchange(cut_short_, std::nullopt); cut && agent_) {
        std::lock_guard lock(agent_->agent_mutex);
        auto& messages = agent_->agent.messages;
        const auto* last = messages.empty() ? nullptr : messages.back().as_assistant();
        // The agent may have stored the same answer itself; comparing with the last message avoids
        // adding it twice.
        if (!last || *last != *cut) messages.emplace_back(std::move(*cut));
    }
    (void)save_new_messages();
}

}  // namespace moxel
