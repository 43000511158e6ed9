#include "cli/src/modes/interactive/conversation/conversation.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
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
        WorkFinished finished{id, std::nullopt, std::nullopt, std::nullopt};
        // A failed body has no final message; the work still ends, and says why.
        const auto fail_with = [kind, &finished](std::string_view what) {
            log_event(LogLevel::error, log_target, fmt::format("{} failed", work_name(kind)),
                      {{"err", what}});
            finished.failure = fmt::format("{} failed: {}", work_name(kind), what);
        };
        try {
            body(finished, cancel);
        } catch (const std::exception& error) {
            fail_with(error.what());
        } catch (...) {
            fail_with("unknown exception");
        }
        sender.send(std::move(finished));
    });
}

// Whether the messages from `from` on hold the answer.
bool holds_answer(const std::vector<Message>& messages, std::size_t from,
                  const AssistantMessage& answer) {
    for (std::size_t at = messages.size(); at > from; --at)
        if (const auto* held = messages[at - 1].as_assistant(); held && *held == answer)
            return true;
    return false;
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

void Conversation::install_agent(const ConversationLinks& links, std::vector<Message> messages) {
    auto slot = build_app_agent(links.config, links.events.sender);
    slot->agent.messages = std::move(messages);
    steering_queue_ = slot->agent.steering_queue();
    follow_up_queue_ = slot->agent.follow_up_queue();
    agent_ = std::move(slot);
}

void Conversation::switch_to(const ConversationLinks& links, std::optional<SessionFile> session) {
    // The old run's answer belongs in the old session: it is settled there before the switch.
    stop(links);
    session_ = std::move(session);
    std::vector<Message> context;
    if (session_) context = session_->build_context().messages;
    const std::size_t count = context.size();
    install_agent(links, std::move(context));
    saver_.reset(count);
}

Status Conversation::save_before_switch(const ConversationLinks& links) {
    stop(links);
    auto saved = save_new_messages();
    if (!saved) saver_.refused();
    return saved;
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
    install_agent(links, std::move(context));
    saver_.reset(count);
    return moved;
}

void Conversation::rebuild_agent(const ConversationLinks& links) {
    install_agent(links, messages());
}

Result<std::string> Conversation::append(SessionEntry entry) {
    if (!session_) return fail("no session");
    // The messages that the file lacks come first, as they were made; the entry follows them.
    if (auto saved = save_new_messages(); !saved) {
        saver_.refused();  // the caller shows this append's failure
        return fail(std::move(saved.error()));
    }
    auto appended = saver_.append_now(*session_, std::move(entry));
    if (!appended) saver_.refused();
    return appended;
}

Result<std::string> Conversation::append_in_order(SessionEntry entry) {
    if (!session_) return fail("no session");
    // A run's messages are appended as they end; when idle, what the file lacks is tried first.
    (void)save_new_messages();
    return saver_.append_in_order(*session_, std::move(entry));
}

Result<std::string> Conversation::append_model_change(std::string_view provider,
                                                      std::string_view model_id) {
    if (!session_) return fail("no session");
    return append_in_order(ModelChangeEntry{session_->next_entry_base(), std::string(provider),
                                            std::string(model_id)});
}

Result<std::string> Conversation::append_thinking_level_change(std::string_view level) {
    if (!session_) return fail("no session");
    return append_in_order(
        ThinkingLevelChangeEntry{session_->next_entry_base(), std::string(level)});
}

Result<std::string> Conversation::append_session_info(std::string_view name) {
    if (!session_) return fail("no session");
    return append_in_order(session_info_entry(session_->next_entry_base(), name));
}

Result<std::string> Conversation::append_label(std::string_view target_id,
                                               std::optional<std::string> label) {
    if (!session_) return fail("no session");
    return append_in_order(
        LabelEntry{session_->next_entry_base(), std::string(target_id), std::move(label)});
}

Status Conversation::save_new_messages() {
    // A run holds the agent's lock: its messages are appended as they end, the rest at its end.
    if (!agent_ || busy()) return {};
    return saver_.save(recorded_session(), messages_since(*agent_, saver_.saved_count()));
}

Status Conversation::save_before_compaction() {
    if (!agent_ || busy()) return {};
    return saver_.save_before_compaction(recorded_session(),
                                         messages_since(*agent_, saver_.saved_count()));
}

void Conversation::record(const AgentEvent& event) {
    if (recording_) saver_.observe(recorded_session(), event);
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
    saver_.reset(context.size());
    std::lock_guard lock(agent_->agent_mutex);
    agent_->agent.messages = std::move(context);
}

void Conversation::launch(const ConversationLinks& links, WorkKind kind, WorkBody body) {
    const std::uint64_t id = ++last_work_id_;
    recording_ = true;
    run_start_ = messages_count();
    CancelToken cancel;
    auto task = spawn_work(links.events.sender, id, kind, cancel, std::move(body));
    work_.emplace(id, std::move(cancel), std::move(task));
    work_kind_ = kind;
}

void Conversation::start_run(const ConversationLinks& links) {
    // The prompt is in the file before the answer comes: a crash keeps it.
    (void)save_new_messages();
    saver_.start_run(messages_since(*agent_, saver_.saved_count()));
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
    if (std::exchange(recording_, false) && agent_) {
        // An answer the run left out of the context (cut short by an abort) is where the run
        // stopped: the file holds it, and so does the context.
        if (auto cut_short = saver_.take_cut_short()) {
            std::lock_guard lock(agent_->agent_mutex);
            auto& messages = agent_->agent.messages;
            if (!holds_answer(messages, run_start_, *cut_short))
                messages.emplace_back(std::move(*cut_short));
        }
    }
    (void)save_new_messages();
}

std::size_t Conversation::messages_count() const {
    if (!agent_) return 0;
    std::lock_guard lock(agent_->agent_mutex);
    return agent_->agent.messages.size();
}

}  // namespace moxel
