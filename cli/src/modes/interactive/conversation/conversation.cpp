#include "cli/src/modes/interactive/conversation/conversation.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>

#include "agent/src/run.h"
#include "platform/src/log.h"

namespace moxel {
namespace {

constexpr std::string_view log_target = "moxel_cli::interactive";

// The body of a thread of work; whatever happens, the loop hears of its end.
std::jthread spawn_work(const AppEventSender& sender, std::uint64_t id, WorkKind kind,
                        CancelToken cancel, WorkBody body) {
    return std::jthread([sender, id, kind, cancel = std::move(cancel), body = std::move(body)] {
        WorkFinished finished{id, std::nullopt, std::nullopt};
        // A failed body has no final message; the work still ends.
        const auto log_failure = [kind](std::string_view what) {
            log_event(LogLevel::error, log_target, fmt::format("{} failed", work_name(kind)),
                      {{"err", what}});
        };
        try {
            body(finished, cancel);
        } catch (const std::exception& error) {
            log_failure(error.what());
        } catch (...) {
            log_failure("unknown exception");
        }
        sender.send(std::move(finished));
    });
}

}  // namespace

std::string_view work_name(WorkKind kind) {
    switch (kind) {
        case WorkKind::AgentRun:
            return "agent run";
        case WorkKind::Compaction:
            return "compaction";
        case WorkKind::Share:
            return "share";
    }
    return "work";
}

std::optional<WorkKind> Conversation::work() const {
    if (!work_) return std::nullopt;
    return work_kind_;
}

std::vector<Message> Conversation::messages() const {
    if (!agent_) return {};
    return messages_since(*agent_, 0);
}

void Conversation::visit_messages(const std::function<void(const Message&)>& visit) const {
    if (!agent_) return;
    std::lock_guard lock(agent_->agent_mutex);
    for (const auto& message : agent_->agent.messages) visit(message);
}

void Conversation::install_agent(const ConversationLinks& links, std::vector<Message> messages,
                                 std::size_t persisted_count) {
    auto slot = build_app_agent(links.config, links.events.sender);
    slot->agent.messages = std::move(messages);
    steering_queue_ = slot->agent.steering_queue();
    follow_up_queue_ = slot->agent.follow_up_queue();
    agent_ = std::move(slot);
    persisted_count_ = persisted_count;
    unsaved_ = 0;
}

void Conversation::switch_to(const ConversationLinks& links, std::optional<SessionFile> session) {
    // The old run's answer belongs in the old session: it is settled there before the switch.
    stop(links);
    session_ = std::move(session);
    cut_short_.reset();
    std::vector<Message> context;
    if (session_) context = session_->build_context().messages;
    const std::size_t count = context.size();
    install_agent(links, std::move(context), count);
}

Result<std::string> Conversation::navigate(const ConversationLinks& links,
                                           std::string_view entry_id) {
    // What can be checked first is: a failure then stops nothing.
    if (!session_) return fail("no session");
    if (!session_->find_entry(entry_id)) return fail(fmt::format("entry {} not found", entry_id));
    if (session_->writes_stopped()) return fail(std::string(writes_stopped_error));
    stop(links);
    // The new context would leave out what the file lacks.
    if (auto saved = save_new_messages(); !saved) return fail(std::move(saved.error()));
    auto moved = session_->navigate_to(entry_id);
    if (!moved) return moved;
    std::vector<Message> context = session_->build_context().messages;
    const std::size_t count = context.size();
    install_agent(links, std::move(context), count);
    return moved;
}

void Conversation::rebuild_agent(const ConversationLinks& links) {
    install_agent(links, messages(), persisted_count_);
}

Result<std::string> Conversation::append(SessionEntry entry) {
    if (!session_) return fail("no session");
    // The messages that the file lacks come first, as they were made; the entry follows them.
    if (!busy() && unsaved_ > 0) {
        const std::optional<std::string> leaf = session_->leaf();
        if (auto saved = save_new_messages(); !saved) {
            save_failure_.reset();  // the caller shows this append's failure
            return fail(std::move(saved.error()));
        }
        if (session_->leaf() != leaf) {
            entry.base().parent_id = session_->leaf();
            if (session_->find_entry(entry.id())) entry.base().id = session_->next_entry_base().id;
        }
    }
    return session_->append_entry(std::move(entry));
}

Result<std::string> Conversation::append_model_change(std::string_view provider,
                                                      std::string_view model_id) {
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
    // A run holds the agent's lock; its end saves.
    if (!agent_ || busy()) return {};
    std::vector<Message> fresh = messages_since(*agent_, persisted_count_);
    if (!session_) {
        persisted_count_ += fresh.size();
        return {};
    }
    for (std::size_t at = 0; at < fresh.size(); ++at) {
        auto appended =
            session_->append_entry(MessageEntry{session_->next_entry_base(), std::move(fresh[at])});
        if (!appended) {
            // Shown once for a run of failed saves; the status line keeps the count meanwhile.
            if (unsaved_ == 0) save_failure_ = appended.error();
            unsaved_ = fresh.size() - at;
            last_save_error_ = appended.error();
            return fail(std::move(appended.error()));
        }
        ++persisted_count_;
    }
    unsaved_ = 0;
    return {};
}

void Conversation::add_user_message(std::string_view text) {
    add_user_message(user_message_from_text(text));
}

void Conversation::add_user_message(Message message) {
    std::lock_guard lock(agent_->agent_mutex);  // idle: no run holds it
    agent_->agent.messages.push_back(std::move(message));
}

void Conversation::queue_steering(Message message) { steering_queue_->push(std::move(message)); }

bool Conversation::has_queued() const {
    return (steering_queue_ && !steering_queue_->empty()) ||
           (follow_up_queue_ && !follow_up_queue_->empty());
}

std::vector<std::string> Conversation::take_queued_texts() {
    std::vector<std::string> texts;
    if (steering_queue_) moxel::take_queued_texts(steering_queue_, texts);
    if (follow_up_queue_) moxel::take_queued_texts(follow_up_queue_, texts);
    return texts;
}

void Conversation::requeue_follow_ups() {
    for (auto& message : follow_up_queue_->take(QueueMode::All))
        steering_queue_->push(std::move(message));
}

void Conversation::set_thinking_level(ThinkingLevel level) {
    if (!agent_) return;
    std::lock_guard lock(agent_->agent_mutex);  // idle: no run holds it
    agent_->agent.config.thinking_level = level;
}

void Conversation::reload_context() {
    if (!session_ || !agent_) return;
    std::vector<Message> context = session_->build_context().messages;
    persisted_count_ = context.size();
    unsaved_ = 0;
    std::lock_guard lock(agent_->agent_mutex);
    agent_->agent.messages = std::move(context);
}

void Conversation::launch(const ConversationLinks& links, WorkKind kind, WorkBody body) {
    const std::uint64_t id = ++last_work_id_;
    CancelToken cancel;
    auto task = spawn_work(links.events.sender, id, kind, cancel, std::move(body));
    work_.emplace(id, std::move(cancel), std::move(task));
    work_kind_ = kind;
}

void Conversation::start_run(const ConversationLinks& links) {
    launch(links, WorkKind::AgentRun,
           [slot = agent_](WorkFinished& finished, const CancelToken& cancel) {
               std::lock_guard lock(slot->agent_mutex);
               finished.final_message = run_agent_loop(slot->agent, cancel);
           });
}

void Conversation::start_work(const ConversationLinks& links, WorkKind kind, WorkBody body) {
    launch(links, kind, std::move(body));
}

bool Conversation::finish(const WorkFinished& finished) {
    if (!work_ || work_->id != finished.work_id) return false;
    work_.reset();  // its thread is ending: joined here
    settle();
    return true;
}

bool Conversation::stop(const ConversationLinks& links) {
    if (!work_) return false;
    work_.reset();  // cancels and joins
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
    if (auto cut = std::exchange(cut_short_, std::nullopt); cut && agent_) {
        std::lock_guard lock(agent_->agent_mutex);
        auto& messages = agent_->agent.messages;
        const auto* last = messages.empty() ? nullptr : messages.back().as_assistant();
        if (!last || *last != *cut) messages.emplace_back(std::move(*cut));
    }
    (void)save_new_messages();
}

}  // namespace moxel
