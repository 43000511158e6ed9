#include "cli/src/modes/session_saver.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "session/src/session_paths.h"

namespace moxel {
namespace {

// Appends the entry at the session's leaf, whatever was appended since it was made.
Result<std::string> append_at_leaf(SessionFile& session, SessionEntry entry) {
    if (entry.base().parent_id != session.leaf()) {
        entry.base().parent_id = session.leaf();
        if (session.find_entry(entry.id())) entry.base().id = session.next_entry_base().id;
    }
    return session.append_entry(std::move(entry));
}

// A new session keeps its first messages in memory until its first write: the disk lacks them too.
std::size_t messages_only_in_memory(const SessionFile* session) {
    if (!session || session->persisted()) return 0;
    std::size_t count = 0;
    for (const auto& entry : session->entries())
        if (entry.as<MessageEntry>()) ++count;
    return count;
}

}  // namespace

std::string unsaved_messages_text(std::size_t count) {
    return fmt::format("{} unsaved message{}", count, count == 1 ? "" : "s");
}

std::string messages_not_saved_text(std::size_t count, const std::filesystem::path& path) {
    return fmt::format("{} not saved to {}",
                       count == 1 ? "1 message was" : fmt::format("{} messages were", count),
                       path_text_lossy(path));
}

std::string overflow_compaction_refusal(std::size_t unsaved, std::string_view reason) {
    // The overflow's own error says only that the request was too long.
    if (unsaved > 0)
        return fmt::format("context overflow: compaction needs the {} saved first",
                           unsaved_messages_text(unsaved));
    return fmt::format("context overflow: compaction failed: {}", reason);
}

void SessionSaver::reset(std::size_t saved) {
    std::lock_guard lock(mutex_);
    saved_ = saved;
    waiting_.clear();
    entries_.clear();
    held_in_memory_ = 0;
    failing_ = false;
    failure_.reset();
    results_.clear();
    cut_short_.reset();
}

std::size_t SessionSaver::saved_count() const {
    std::lock_guard lock(mutex_);
    return saved_;
}

std::size_t SessionSaver::unsaved_count() const {
    std::lock_guard lock(mutex_);
    return failing_ ? waiting_.size() + held_in_memory_ : 0;
}

bool SessionSaver::lacks_any() const {
    std::lock_guard lock(mutex_);
    return lacks_any_locked();
}

bool SessionSaver::lacks_any_locked() const { return !waiting_.empty() || !entries_.empty(); }

std::optional<std::string> SessionSaver::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::optional<std::string> SessionSaver::take_failure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
}

void SessionSaver::refused() {
    std::lock_guard lock(mutex_);
    failure_.reset();
}

void SessionSaver::start_run(std::vector<Message> unsaved) {
    std::lock_guard lock(mutex_);
    waiting_ = std::move(unsaved);
    results_.clear();
    cut_short_.reset();
}

bool SessionSaver::records(const AgentEvent& event) {
    return event.message && (event.kind == AgentEventKind::MessageEnd ||
                             event.kind == AgentEventKind::ToolExecutionEnd ||
                             event.kind == AgentEventKind::TurnEnd);
}

void SessionSaver::observe(SessionFile* session, const AgentEvent& event) {
    if (!event.message) return;
    std::lock_guard lock(mutex_);
    switch (event.kind) {
        case AgentEventKind::ToolExecutionEnd:
            // Results join the context in call order, whichever tool ends first.
            if (event.message->as_tool_result())
                queue(results_.ended(event.tool_call_index, event.tool_call_id, *event.message),
                      session);
            return;
        case AgentEventKind::TurnEnd:
            // A tool that sent no end still has its result in the context.
            queue(results_.turn_ended(event.tool_results), session);
            return;
        case AgentEventKind::MessageEnd:
            break;
        default:
            return;
    }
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
        return;
    }
    std::vector<Message> one;
    one.push_back(*event.message);
    queue(std::move(one), session);
}

void SessionSaver::queue(std::vector<Message> ready, SessionFile* session) {
    if (ready.empty()) return;
    for (auto& message : ready) waiting_.push_back(std::move(message));
    (void)write_waiting(session);
}

std::optional<AssistantMessage> SessionSaver::take_cut_short() {
    std::lock_guard lock(mutex_);
    return std::exchange(cut_short_, std::nullopt);
}

Status SessionSaver::save(SessionFile* session, std::vector<Message> unsaved) {
    std::lock_guard lock(mutex_);
    waiting_ = std::move(unsaved);
    return write_waiting(session);
}

Result<std::string> SessionSaver::append_in_order(SessionFile& session, SessionEntry entry) {
    std::lock_guard lock(mutex_);
    // A failed write is tried again first; messages that wait for a run's first answer stay
    // waiting, and so does the entry, behind them.
    if (failing_) (void)write_waiting(&session);
    if (lacks_any_locked()) {
        std::string id = entry.id();
        entries_.push_back({saved_ + waiting_.size(), std::move(entry)});
        return id;
    }
    return append_at_leaf(session, std::move(entry));
}

Result<std::string> SessionSaver::append_now(SessionFile& session, SessionEntry entry) {
    std::lock_guard lock(mutex_);
    if (lacks_any_locked()) (void)write_waiting(&session);
    if (lacks_any_locked())
        return fail(last_error_.value_or(unsaved_messages_text(waiting_.size())));
    return append_at_leaf(session, std::move(entry));
}

Status SessionSaver::save_before_compaction(SessionFile* session, std::vector<Message> unsaved) {
    std::lock_guard lock(mutex_);
    if (session && session->writes_stopped()) return fail(std::string(writes_stopped_error));
    if (failing_ || !entries_.empty()) {
        waiting_ = std::move(unsaved);
        (void)write_waiting(session);
    }
    if (!failing_ && entries_.empty()) return {};
    failure_.reset();  // the refusal tells it
    const std::size_t missing = waiting_.size() + held_in_memory_;
    if (missing > 0) return fail(unsaved_messages_text(missing));
    return fail(last_error_.value_or(std::string(writes_stopped_error)));
}

Status SessionSaver::write_waiting(SessionFile* session) {
    std::size_t written = 0;
    Status outcome;
    if (!session) {
        written = waiting_.size();
    } else {
        for (; written < waiting_.size(); ++written) {
            // An entry made while this message was unsaved goes before it: the file keeps the
            // order things happened in.
            outcome = write_entries_up_to(*session, saved_ + written);
            if (!outcome) break;
            if (auto appended = session->append_message(waiting_[written]); !appended) {
                outcome = fail(std::move(appended.error()));
                break;
            }
        }
    }
    saved_ += written;
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(written));
    if (outcome && session)
        outcome = write_entries_up_to(*session, std::numeric_limits<std::size_t>::max());
    if (outcome) {
        failing_ = false;
        held_in_memory_ = 0;
        return outcome;
    }
    note_failure(session, outcome.error());
    return outcome;
}

Status SessionSaver::write_entries_up_to(SessionFile& session, std::size_t messages) {
    std::size_t written = 0;
    Status status;
    for (; written < entries_.size() && entries_[written].after <= messages; ++written) {
        // A copy: a failed write keeps the entry waiting.
        if (auto appended = append_at_leaf(session, entries_[written].entry); !appended) {
            status = fail(std::move(appended.error()));
            break;
        }
    }
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(written));
    return status;
}

void SessionSaver::note_failure(SessionFile* session, std::string error) {
    held_in_memory_ = messages_only_in_memory(session);
    // Told once for a row of failures; the count stays meanwhile.
    if (!failing_) failure_ = error;
    failing_ = true;
    last_error_ = std::move(error);
}

}  // namespace moxel
