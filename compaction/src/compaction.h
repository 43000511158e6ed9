#pragma once
// Compaction: the older part of a session's context is replaced by a summary the model writes,
// recorded as a compaction entry that names the first message kept verbatim.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/agent.h"
#include "ai/src/model.h"
#include "config/src/settings.h"
#include "session/src/session_file.h"

namespace moxel {

std::uint64_t estimate_message_tokens(const Message& message);
std::uint64_t estimate_context_tokens(const std::vector<Message>& messages);

// The variable as an unsigned count ("+" allowed, digits only), else the default.
std::uint64_t parse_env_token_count(const char* name, std::uint64_t fallback);

bool cut_point_valid(const SessionContext& context, std::size_t index);

// What a compaction asked for now summarises: the context's messages before its newest valid cut
// point, the entry the kept part starts at, and the earlier summary it builds on.
struct CompactionPlan {
    std::vector<Message> older;
    std::string first_kept_entry_id;
    std::uint64_t tokens_before = 0;
    std::optional<std::string> previous_summary;
};

// None when the context has no cut point: nothing to compact. Reads the session only.
std::optional<CompactionPlan> plan_compaction(const SessionFile& session);

// Where such a compaction cuts, found by a walk of the context that copies none of its messages:
// the plan without its older messages and token count. `context_size` is how many messages the
// context holds.
struct CompactionCut {
    std::size_t index = 0;
    std::size_t context_size = 0;
    std::string first_kept_entry_id;
    std::optional<std::string> previous_summary;
};
std::optional<CompactionCut> find_compaction_cut(const SessionFile& session);
// The plan of the cut, from the context's messages (held by whoever holds them, such as the
// agent, which may be read on another thread than the session's owner); `messages` holds the
// context_size messages of the context.
CompactionPlan plan_at_cut(CompactionCut cut, const std::vector<Message>& messages);

// The model's summary of the plan's messages; touches no session, so it may run on another
// thread than the session's owner (a token in the stream options that stream_fn passes cancels
// it).
Result<std::string> summarize_compaction(const CompactionPlan& plan,
                                         const std::optional<std::string>& api_key,
                                         const Model& model, const StreamFn& stream_fn,
                                         const std::optional<std::string>& custom_instructions);

// What the automatic compaction summarizes when the context no longer fits the model's window
// (none when it fits, or when it has no cut point), and the summary's token budget. The older
// messages are the context's first `kept_from`; `plan.older` is left for the caller to fill, from
// wherever it holds the context's messages. Reads the session only.
struct AutoCompactionPlan {
    CompactionPlan plan;
    std::uint32_t budget = 0;
    std::size_t kept_from = 0;
};
std::optional<AutoCompactionPlan> plan_auto_compaction(const SessionFile& session,
                                                       const Model& model,
                                                       const CompactionSettings& settings);
// The model's summary for such a plan; touches no session, as summarize_compaction.
Result<std::string> summarize_auto_compaction(const AutoCompactionPlan& planned,
                                              const std::optional<std::string>& api_key,
                                              const Model& model, const StreamFn& stream_fn);

// True when a summary was produced and its entry appended.
bool auto_compact_if_needed(const std::optional<std::string>& api_key, SessionFile& session,
                            const Model& model, const CompactionSettings& settings);

// The number of messages by which the context shrank (0 when nothing was compacted).
std::uint64_t run_compaction(const std::optional<std::string>& api_key, SessionFile& session,
                             const Model& model, const StreamFn& stream_fn,
                             const std::optional<std::string>& custom_instructions);
// As run_compaction, but a failed summary or a summary that could not be recorded is returned as
// its reason instead of being written to stderr (which the interactive screen cannot take).
Result<std::uint64_t> run_compaction_or_error(
    const std::optional<std::string>& api_key, SessionFile& session, const Model& model,
    const StreamFn& stream_fn, const std::optional<std::string>& custom_instructions);
std::uint64_t compact_now(const std::optional<std::string>& api_key, SessionFile& session,
                          const Model& model,
                          const std::optional<std::string>& custom_instructions);

// Compacts after a context overflow and puts the new context into the agent. A failure's text, or
// that there was nothing to compact, goes to `report` when given (a drawing terminal has no room
// for stderr), else to stderr.
bool compact_on_overflow(const std::optional<std::string>& api_key, Agent& agent,
                         SessionFile& session, const Model& model,
                         const std::function<void(const std::string&)>& report = {});

// The entry that records a summary, as the session's next entry.
CompactionEntry compaction_entry(const SessionFile& session, std::string summary,
                                 std::string first_kept_entry_id, std::uint64_t tokens_before);

Result<std::string> append_compaction_entry(SessionFile& session, std::string summary,
                                            std::string first_kept_entry_id,
                                            std::uint64_t tokens_before);

}  // namespace moxel
