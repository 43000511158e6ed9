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

// A new session keeps its entries in memory until its first answer: the disk lacks those messages
// too.
std::size_t messages_only_in_memory(const SessionFile& session) {
    if (session.persisted()) return 0;
    const auto& entries = session.entries();
    return static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(),
        [](const SessionEntry& entry) { return entry.as<MessageEntry>() != nullptr; }));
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

void Conversation::install_agent(const ConversationLinks& links, std::vector<Message> messages,
                                 std::size_t persisted_count) {
    auto slot = build_app_agent(links.config, links.events.sender);
    slot->agent.messages = std::move(messages);
    steering_queue_ = slot->agent.steering_queue();
    follow_up_queue_ = slot->agent.follow_up_queue();
    agent_ = std::move(slot);
    persisted_count_ = persisted_count;
}

void Conversation::switch_to(const ConversationLinks& links, std::optional<SessionFile> session) {
    // The old run's answer belongs in the old session: it is settled there before the switch.
    stop(links);
    session_ = std::move(session);
    save_state_.caught_up();
    waiting_entries_.clear();
    std::vector<Message> context;
    if (session_) context = session_->build_context().messages;
    const std::size_t count = context.size();
    install_agent(links, std::move(context), count);
}

Status Conversation::save_before_switch(const ConversationLinks& links) {
    stop(links);
    auto saved = save_new_messages();
    if (!saved) save_state_.refused();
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
    install_agent(links, std::move(context), count);
    return moved;
}

void Conversation::rebuild_agent(const ConversationLinks& links) {
    install_agent(links, messages(), persisted_count_);
}

Result<std::string> Conversation::append(SessionEntry entry) {
    if (!session_) return fail("no session");
    // The messages that the file lacks come first, as they were made; the entry follows them.
    if (!busy() && lacks_any()) {
        if (auto saved = save_new_messages(); !saved) {
            save_state_.refused();  // the caller shows this append's failure
            return fail(std::move(saved.error()));
        }
    }
    return append_at_leaf(std::move(entry));
}

Result<std::string> Conversation::append_or_wait(SessionEntry entry) {
    if (!session_) return fail("no session");
    // Written now, it would come before the messages it was made after.
    if (lacks_any() && (busy() || !save_new_messages())) {
        std::string id = entry.id();
        waiting_entries_.push_back({known_messages(), std::move(entry)});
        return id;
    }
    return append_at_leaf(std::move(entry));
}

Result<std::string> Conversation::append_at_leaf(SessionEntry entry) {
    // Made before the messages that a save wrote since: it follows them now.
    if (entry.base().parent_id != session_->leaf()) {
        entry.base().parent_id = session_->leaf();
        if (session_->find_entry(entry.id())) entry.base().id = session_->next_entry_base().id;
    }
    return session_->append_entry(std::move(entry));
}

Result<std::string> Conversation::append_model_change(std::string_view provider,
                                                      std::string_view model_id) {
    if (!session_) return fail("no session");
    return append_or_wait(ModelChangeEntry{session_->next_entry_base(), std::string(provider),
                                           std::string(model_id)});
}

Result<std::string> Conversation::append_thinking_level_change(std::string_view level) {
    if (!session_) return fail("no session");
    return append_or_wait(
        ThinkingLevelChangeEntry{session_->next_entry_base(), std::string(level)});
}

Result<std::string> Conversation::append_session_info(std::string_view name) {
    if (!session_) return fail("no session");
    return append_or_wait(session_info_entry(session_->next_entry_base(), name));
}

Result<std::string> Conversation::append_label(std::string_view target_id,
                                               std::optional<std::string> label) {
    if (!session_) return fail("no session");
    return append_or_wait(
        LabelEntry{session_->next_entry_base(), std::string(target_id), std::move(label)});
}

Status Conversation::save_new_messages() {
    // A run holds the agent's lock: its messages are appended as they end, the rest at its end.
    if (!agent_ || busy()) return {};
    if (auto written = write_messages(messages_since(*agent_, persisted_count_)); !written)
        return written;
    save_state_.caught_up();
    return write_waiting_entries(std::numeric_limits<std::size_t>::max());
}

Status Conversation::write_messages(std::vector<Message> messages) {
    if (!session_) {
        persisted_count_ += messages.size();
        return {};
    }
    for (std::size_t at = 0; at < messages.size(); ++at) {
        // An entry made while this message was unsaved goes before it: the file keeps the order
        // things happened in.
        Status written = write_waiting_entries(persisted_count_);
        if (written) {
            auto appended = session_->append_entry(
                MessageEntry{session_->next_entry_base(), std::move(messages[at])});
            if (!appended) written = fail(std::move(appended.error()));
        }
        if (!written) {
            // Told once for a run of failed saves; the status line keeps the count meanwhile.
            save_state_.failed(messages.size() - at + messages_only_in_memory(*session_),
                               written.error());
            return written;
        }
        ++persisted_count_;
    }
    return {};
}

Status Conversation::write_waiting_entries(std::size_t messages) {
    std::size_t written = 0;
    Status status;
    for (; written < waiting_entries_.size() && waiting_entries_[written].after <= messages;
         ++written) {
        // A copy: a failed write keeps the entry waiting.
        if (auto appended = append_at_leaf(waiting_entries_[written].entry); !appended) {
            status = fail(std::move(appended.error()));
            break;
        }
    }
    waiting_entries_.erase(waiting_entries_.begin(),
                           waiting_entries_.begin() + static_cast<std::ptrdiff_t>(written));
    return status;
}

void Conversation::record_ended_message(const Message& message) {
    if (!run_) return;
    // Tool results are recorded as their tools end, in call order (record_tool_result).
    if (message.as_tool_result()) return;
    if (const auto* answer = message.as_assistant()) {
        run_->answer_ended = true;
        run_->last_answer = *answer;
        run_->results.start(*answer);
    }
    record_run_message(message);
}

void Conversation::record_tool_result(const ToolResultMessage& result) {
    if (!run_ || !run_->last_answer) return;
    for (auto& ready : run_->results.ended(result.tool_call_id, Message(result)))
        record_run_message(std::move(ready));
}

void Conversation::record_turn_end(const AssistantMessage& message,
                                   const std::vector<ToolResultMessage>& tool_results) {
    if (!run_) return;
    // An answer that failed without a message_end reaches the agent all the same.
    if (!std::exchange(run_->answer_ended, false)) record_run_message(Message(message));
    run_->last_answer.reset();  // the agent holds it
    // The results not recorded as their tools ended (a tool that sent no end) follow in order.
    for (const auto& result : tool_results)
        if (!run_->results.handed_on(result.tool_call_id)) record_run_message(Message(result));
    run_->results.clear();
}

void Conversation::record_run_message(Message message) {
    // Written only right behind what the file holds; after a failure the run's end catches up.
    const bool in_step = persisted_count_ == run_->position && waiting_entries_.empty();
    ++run_->position;
    if (in_step) {
        std::vector<Message> one;
        one.push_back(std::move(message));
        (void)write_messages(std::move(one));
    } else if (save_state_.unsaved() > 0) {
        save_state_.failed(save_state_.unsaved() + 1, save_state_.error());
    }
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
    save_state_.caught_up();
    std::lock_guard lock(agent_->agent_mutex);
    agent_->agent.messages = std::move(context);
}

void Conversation::launch(const ConversationLinks& links, WorkKind kind, WorkBody body) {
    const std::uint64_t id = ++last_work_id_;
    RunRecord record;
    record.start = record.position = messages_count();
    run_ = std::move(record);
    CancelToken cancel;
    auto task = spawn_work(links.events.sender, id, kind, cancel, std::move(body));
    work_.emplace(id, std::move(cancel), std::move(task));
    work_kind_ = kind;
}

void Conversation::start_run(const ConversationLinks& links) {
    // The prompt is in the file before the answer comes: a crash keeps it.
    (void)save_new_messages();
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
    if (auto run = std::exchange(run_, std::nullopt); run && agent_) {
        std::lock_guard lock(agent_->agent_mutex);
        auto& messages = agent_->agent.messages;
        // An answer the run left out of the context (cut short by an abort, or whole but stopped
        // right after it came) is where the run stopped: the file holds it, and so does the
        // context.
        if (run->last_answer && !holds_answer(messages, run->start, *run->last_answer))
            messages.emplace_back(std::move(*run->last_answer));
        persisted_count_ = std::min(persisted_count_, messages.size());
    }
    (void)save_new_messages();
}

std::size_t Conversation::messages_count() const {
    if (!agent_) return 0;
    std::lock_guard lock(agent_->agent_mutex);
    return agent_->agent.messages.size();
}

std::size_t Conversation::known_messages() const {
    return run_ ? run_->position : messages_count();
}

bool Conversation::lacks_any() const {
    return save_state_.unsaved() > 0 || !waiting_entries_.empty();
}

}  // namespace moxel
