/*
 * Turns the end events of a run into appends to a session file. Both event paths and save() put
 * messages in one waiting list, and write_waiting() drains it from the front, moving the saved
 * count forward by what was appended. What a failed append leaves behind stays at the head of the
 * list for the next write. One mutex covers this state, and the private helper write_waiting()
 * expects its caller to hold it.
 */
#include "cli/src/modes/session_recorder.h"

#include <utility>

namespace moxel {

void SessionRecorder::reset(std::size_t saved) {
    std::lock_guard lock(mutex_);
    saved_ = saved;
    waiting_.clear();
    held_in_memory_ = 0;
    failing_ = false;
    failure_.reset();
    results_.clear();
    cut_short_.reset();
}

std::size_t SessionRecorder::saved_count() const {
    std::lock_guard lock(mutex_);
    return saved_;
}

std::size_t SessionRecorder::unsaved_count() const {
    std::lock_guard lock(mutex_);
    // Messages also wait in normal operation, between start_run() and the next write, so they
    // count as unsaved only after a failure.
    return failing_ ? waiting_.size() + held_in_memory_ : 0;
}

std::optional<std::string> SessionRecorder::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::optional<std::string> SessionRecorder::take_failure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
}

void SessionRecorder::start_run(std::vector<Message> unsaved) {
    std::lock_guard lock(mutex_);
    // Replaces the list instead of adding to it: `unsaved` already includes whatever an earlier
    // failure left, which would otherwise be written twice.
    waiting_ = std::move(unsaved);
    results_.clear();
    cut_short_.reset();
}

bool SessionRecorder::records(const AgentEvent& event) {
    return event.message && (event.kind == AgentEventKind::MessageEnd ||
                             event.kind == AgentEventKind::ToolExecutionEnd);
}

void SessionRecorder::observe(SessionFile* session, const AgentEvent& event) {
    if (!event.message) return;
    // Handled before the lock is taken, because on_tool_result() locks the same non-recursive
    // mutex itself.
    if (event.kind == AgentEventKind::ToolExecutionEnd) {
        if (event.message->as_tool_result())
            on_tool_result(session, event.tool_call_id, *event.message);
        return;
    }
    if (event.kind != AgentEventKind::MessageEnd) return;
    std::lock_guard lock(mutex_);
    if (const AssistantMessage* answer = event.message->as_assistant()) {
        // An aborted answer stays out of the context until the caller adds it; a failed one ends
        // the run, and the caller decides (an overflow is retried without it).
        if (answer->stop_reason == StopReason::Aborted) {
            cut_short_ = *answer;
            return;
        }
        if (answer->stop_reason == StopReason::Error) return;
        results_.start(*answer);
    } else if (!event.message->as_user()) {
        // Tool results enter through ToolExecutionEnd; taking them here too would record them
        // twice.
        return;
    }
    waiting_.push_back(*event.message);
    (void)write_waiting(session);
}

// Results join the context in call order, whichever tool ends first.
void SessionRecorder::on_tool_result(SessionFile* session, const std::string& call_id,
                                     const Message& result) {
    std::lock_guard lock(mutex_);
    std::vector<Message> ready = results_.ended(call_id, result);
    if (ready.empty()) return;
    for (auto& message : ready) waiting_.push_back(std::move(message));
    (void)write_waiting(session);
}

std::optional<AssistantMessage> SessionRecorder::take_cut_short() {
    std::lock_guard lock(mutex_);
    return std::exchange(cut_short_, std::nullopt);
}

Status SessionRecorder::save(SessionFile* session, std::vector<Message> unsaved) {
    std::lock_guard lock(mutex_);
    waiting_ = std::move(unsaved);
    return write_waiting(session);
}

Status SessionRecorder::write_waiting(SessionFile* session) {
    std::size_t written = 0;
    Status outcome;
    for (; written < waiting_.size(); ++written) {
        // Without a session each message still counts as written, so the list empties and the
        // saved count advances.
        if (!session) continue;
        auto appended = session->append_message(waiting_[written]);
        if (!appended) {
            outcome = fail(std::move(appended.error()));
            break;
        }
    }
    // With saved_ at 4 and three messages waiting, a failure on the second gives written = 1:
    // saved_ becomes 5 and two messages stay, still in order.
    saved_ += written;
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(written));
    if (outcome) {
        failing_ = false;
        held_in_memory_ = 0;
        return outcome;
    }
    // A new session keeps its first messages in memory until its first write succeeds: the disk
    // lacks them too.
    held_in_memory_ = 0;
    // Only an append can fail, so the session is not null here.
    if (!session->persisted())
        for (const auto& entry : session->entries())
            if (entry.as<MessageEntry>()) ++held_in_memory_;
    // Only the first failure in a row is stored for take_failure(); a later success clears
    // failing_ and arms it again.
    if (!failing_) failure_ = outcome.error();
    failing_ = true;
    last_error_ = outcome.error();
    return outcome;
}

}  // namespace moxel
