/*
 * Shortens a session's context by having a model summarize its older messages and appending an
 * entry that holds the summary and the id of the first message kept. Each path plans a cut,
 * summarizes what lies before it, then appends, so a failed summary leaves the session without a
 * new entry. The automatic path cuts by estimated token counts and runs only when the context
 * exceeds its limit; the requested and overflow paths cut at the newest suitable user message
 * whatever the sizes. After an overflow the agent's messages are also replaced with the rebuilt
 * context.
 */
#include "compaction/src/compaction.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "compaction/src/summaries.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

void report_failure(const std::string& error) {
    std::fprintf(stderr, "moxel: compaction failed: %s\n", error.c_str());
}

}  // namespace

// Counts about four characters to a token and rounds up for each message: 10 characters give (10 +
// 3) / 4 = 3. The message must be a user, assistant or tool result message, as `content` has no
// other source.
std::uint64_t estimate_message_tokens(const Message& message) {
    const std::vector<ContentBlock>* content = nullptr;
    if (auto* user = message.as_user()) content = &user->content;
    if (auto* assistant = message.as_assistant()) content = &assistant->content;
    if (auto* result = message.as_tool_result()) content = &result->content;
    std::uint64_t sum = 0;
    for (const auto& block : *content) {
        if (auto* text = block.as_text()) sum += utf8_length(text->text);
        if (auto* thinking = block.as_thinking()) sum += utf8_length(thinking->thinking);
        // A flat charge whatever the image's size: 4800 / 4 = 1200 tokens.
        if (block.as_image()) sum += 4800;
        if (auto* call = block.as_tool_call())
            sum += call->name.size() + to_json_text(call->arguments.get()).size();
    }
    return (sum + 3) / 4;
}

std::uint64_t estimate_context_tokens(const std::vector<Message>& messages) {
    std::uint64_t total = 0;
    for (const auto& message : messages) total += estimate_message_tokens(message);
    return total;
}

// Accepts decimal digits with one optional leading '+'. An unset or empty variable, a lone "+",
// any other character ("-5", "12k") or a number too large for 64 bits gives the fallback, while
// "0" is a real value and gives 0.
std::uint64_t parse_env_token_count(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    std::string_view text(value);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With number at
        // 1844674407370955161, a next digit of 5 still fits (it makes UINT64_MAX) and 6 does not.
        if (number > (UINT64_MAX - digit) / 10) return fallback;
        number = number * 10 + digit;
    }
    return number;
}

// A cut needs a user message, so the kept part does not open with an answer or a tool result, and
// an entry id, because the compaction entry names its first kept message by id. Both vectors are
// bounds-checked before they are indexed.
bool cut_point_valid(const SessionContext& context, std::size_t index) {
    return index < context.messages.size() && context.messages[index].as_user() &&
           index < context.entry_ids.size() && context.entry_ids[index].has_value();
}

// Only builds the entry; the session is const here and the caller has to append it.
CompactionEntry compaction_entry(const SessionFile& session, std::string summary,
                                 std::string first_kept_entry_id, std::uint64_t tokens_before) {
    CompactionEntry entry;
    entry.base = session.next_entry_base();
    entry.summary = std::move(summary);
    entry.first_kept_entry_id = std::move(first_kept_entry_id);
    entry.tokens_before = tokens_before;
    return entry;
}

Result<std::string> append_compaction_entry(SessionFile& session, std::string summary,
                                            std::string first_kept_entry_id,
                                            std::uint64_t tokens_before) {
    return session.append_entry(compaction_entry(session, std::move(summary),
                                                 std::move(first_kept_entry_id), tokens_before));
}

// Returns a plan only when the context is over its limit and a usable cut exists. plan.older is
// left empty: the caller fills it with the first kept_from messages before summarizing.
std::optional<AutoCompactionPlan> plan_auto_compaction(const SessionFile& session,
                                                       const Model& model,
                                                       const CompactionSettings& settings) {
    if (!settings.enabled) return std::nullopt;
    const std::uint64_t reserve =
        parse_env_token_count("MOXEL_COMPACT_RESERVE", settings.reserveTokens);
    const std::uint64_t keep =
        parse_env_token_count("MOXEL_COMPACT_KEEP", settings.keepRecentTokens);
    // Read from the session's own messages: a long session is not copied to find its cut.
    struct Counted {
        std::uint64_t tokens = 0;
        bool user = false;
        std::optional<std::string_view> entry_id;
    };
    std::vector<Counted> counted;
    std::uint64_t tokens = 0;
    session.visit_context_messages(
        [&](const Message& message, std::optional<std::string_view> entry_id) {
            counted.push_back(
                {estimate_message_tokens(message), message.as_user() != nullptr, entry_id});
            tokens += counted.back().tokens;
        });
    // With a window of 1000 and a reserve of 200 the limit is 800: 800 tokens pass, 801 go on to
    // look for a cut. A reserve as large as the window gives 0 instead of wrapping around.
    const std::uint64_t limit = model.context_window > reserve ? model.context_window - reserve : 0;
    if (tokens <= limit) return std::nullopt;

    std::optional<std::size_t> start;
    std::uint64_t sum = 0;
    // Walks back from the newest message until the tail holds at least `keep` tokens. For sizes
    // 50, 300, 100, 200, 150 and a keep of 300 the sums are 150, then 350, so start is 3. Index 0
    // is never reached, as a cut there would leave nothing to summarize; an empty context skips
    // the loop.
    for (std::size_t i = counted.size(); i-- > 1;) {
        sum += counted[i].tokens;
        if (sum >= keep) {
            start = i;
            break;
        }
    }
    if (!start) return std::nullopt;
    std::optional<std::size_t> cut;
    // Moves further back, never forward, so the tail cannot fall below `keep`. If only message 1
    // qualifies in the example above, the cut is 1 and 750 tokens are kept.
    for (std::size_t c = *start; c >= 1; --c) {
        if (counted[c].user && counted[c].entry_id) {
            cut = c;
            break;
        }
    }
    if (!cut) return std::nullopt;
    AutoCompactionPlan planned;
    planned.kept_from = *cut;
    // Copied into a string because the counted ids are only views.
    planned.plan.first_kept_entry_id = std::string(*counted[*cut].entry_id);
    planned.plan.tokens_before = tokens;
    planned.plan.previous_summary = session.last_compaction_summary();
    // The summary may use four fifths of the reserve, capped by the model's own maximum: a reserve
    // of 10000 and a maximum of 16000 give 8000.
    planned.budget = static_cast<std::uint32_t>(std::min<double>(
        static_cast<double>(model.max_tokens), static_cast<double>(reserve) * 0.8));
    return planned;
}

Result<std::string> summarize_auto_compaction(const AutoCompactionPlan& planned,
                                              const std::optional<std::string>& api_key,
                                              const Model& model, const StreamFn& stream_fn) {
    return summarize_messages(model, api_key, stream_fn, planned.plan.older, std::nullopt,
                              planned.plan.previous_summary, planned.budget);
}

// True only when a summary was made and recorded. False covers both no need to compact and a
// failure.
bool auto_compact_if_needed(const std::optional<std::string>& api_key, SessionFile& session,
                            const Model& model, const CompactionSettings& settings) {
    auto planned = plan_auto_compaction(session, model, settings);
    if (!planned) return false;
    planned->plan.older.reserve(planned->kept_from);
    // The messages are cloned only now that a plan exists, and only those before the cut. The
    // session must not change between planning and this visit, because kept_from is a position in
    // the visiting order.
    session.visit_context_messages([&](const Message& message, std::optional<std::string_view>) {
        if (planned->plan.older.size() < planned->kept_from)
            planned->plan.older.push_back(message.clone());
    });
    auto summary = summarize_auto_compaction(*planned, api_key, model, default_stream_fn);
    if (!summary) {
        report_failure(summary.error());
        return false;
    }
    // A summary that could not be recorded compacted nothing.
    return append_compaction_entry(session, std::move(*summary),
                                   std::move(planned->plan.first_kept_entry_id),
                                   planned->plan.tokens_before)
        .has_value();
}

std::optional<CompactionCut> find_compaction_cut(const SessionFile& session) {
    // The newest user message that comes from an entry, after the first message.
    CompactionCut cut;
    std::optional<std::size_t> found;
    session.visit_context_messages(
        [&](const Message& message, std::optional<std::string_view> entry_id) {
            const std::size_t index = cut.context_size++;
            if (index >= 1 && message.as_user() && entry_id) {
                // Later matches overwrite earlier ones, so the last one wins: for user, assistant,
                // user, assistant, all from entries, the cut is 2 and context_size ends at 4.
                found = index;
                cut.first_kept_entry_id = std::string(*entry_id);
            }
        });
    if (!found) return std::nullopt;
    cut.index = *found;
    cut.previous_summary = session.last_compaction_summary();
    return cut;
}

// `messages` must be the context the cut was found in, as the index is a position in it.
// tokens_before covers the whole context, including the part that is kept.
CompactionPlan plan_at_cut(CompactionCut cut, const std::vector<Message>& messages) {
    CompactionPlan plan;
    plan.tokens_before = estimate_context_tokens(messages);
    plan.first_kept_entry_id = std::move(cut.first_kept_entry_id);
    const std::size_t older = std::min(cut.index, messages.size());
    plan.older.assign(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(older));
    plan.previous_summary = std::move(cut.previous_summary);
    return plan;
}

// Looks for the cut in a first visit, so a session with nothing to compact is not cloned.
std::optional<CompactionPlan> plan_compaction(const SessionFile& session) {
    auto cut = find_compaction_cut(session);
    if (!cut) return std::nullopt;
    std::vector<Message> messages;
    messages.reserve(cut->context_size);
    session.visit_context_messages([&](const Message& message, std::optional<std::string_view>) {
        messages.push_back(message.clone());
    });
    return plan_at_cut(std::move(*cut), messages);
}

Result<std::string> summarize_compaction(const CompactionPlan& plan,
                                         const std::optional<std::string>& api_key,
                                         const Model& model, const StreamFn& stream_fn,
                                         const std::optional<std::string>& custom_instructions) {
    // A tenth of the model's maximum, but at least 256: 8000 gives 800, while 2000 would give 200
    // and is raised to 256.
    auto budget = static_cast<std::uint32_t>(
        std::max<double>(256.0, static_cast<double>(model.max_tokens) * 0.1));
    return summarize_messages(model, api_key, stream_fn, plan.older, custom_instructions,
                              plan.previous_summary, budget);
}

// Gives the number of messages by which the context shrank; 0 also stands for no cut found. Errors
// from summarizing or appending go to the caller unprinted.
Result<std::uint64_t> run_compaction_or_error(
    const std::optional<std::string>& api_key, SessionFile& session, const Model& model,
    const StreamFn& stream_fn, const std::optional<std::string>& custom_instructions) {
    auto plan = plan_compaction(session);
    if (!plan) return 0;
    // Taken before the append, which changes what the session counts as context.
    const std::size_t before = session.context_message_count();
    auto summary = summarize_compaction(*plan, api_key, model, stream_fn, custom_instructions);
    if (!summary) return fail(summary.error());
    auto recorded = append_compaction_entry(
        session, std::move(*summary), std::move(plan->first_kept_entry_id), plan->tokens_before);
    if (!recorded) return fail(recorded.error());
    const std::size_t after = session.context_message_count();
    // 10 messages before and 5 after give 5; the comparison keeps the unsigned difference from
    // wrapping if the count did not fall.
    return before > after ? before - after : 0;
}

// Prints a failure to stderr and returns 0, so callers that must tell it from nothing to compact
// use run_compaction_or_error.
std::uint64_t run_compaction(const std::optional<std::string>& api_key, SessionFile& session,
                             const Model& model, const StreamFn& stream_fn,
                             const std::optional<std::string>& custom_instructions) {
    auto compacted =
        run_compaction_or_error(api_key, session, model, stream_fn, custom_instructions);
    if (compacted) return *compacted;
    report_failure(compacted.error());
    return 0;
}

std::uint64_t compact_now(const std::optional<std::string>& api_key, SessionFile& session,
                          const Model& model,
                          const std::optional<std::string>& custom_instructions) {
    return run_compaction(api_key, session, model, default_stream_fn, custom_instructions);
}

// Returns true once the agent holds the shortened context. Each path emits one compaction_end
// after the compaction_start, so listeners see the pair closed on failure too.
bool compact_on_overflow(const std::optional<std::string>& api_key, Agent& agent,
                         SessionFile& session, const Model& model,
                         const std::function<void(const std::string&)>& report) {
    EventEmitter emit = agent.emitter();
    emit(AgentEvent::compaction_start("context overflow"));
    const std::uint64_t tokens_before = estimate_context_tokens(session.build_context().messages);
    auto compacted =
        run_compaction_or_error(api_key, session, model, default_stream_fn, std::nullopt);
    if (!compacted) report ? report(compacted.error()) : report_failure(compacted.error());
    // The run then ends on the overflow's error, which alone would not say why no retry came.
    if (compacted && *compacted == 0) {
        const std::string nothing = "context overflow: nothing to compact";
        if (report)
            report(nothing);
        else
            std::fprintf(stderr, "moxel: %s\n", nothing.c_str());
    }
    if (!compacted || *compacted == 0) {
        // The empty summary goes with a compaction that failed or removed nothing; agent.messages
        // stays as it was.
        emit(AgentEvent::compaction_end("", tokens_before));
        return false;
    }
    SessionContext rebuilt = session.build_context();
    std::string summary;
    // The summary text is read back from the first rebuilt message when that is a user message,
    // and stays empty otherwise. This has to come before the messages are moved into the agent.
    if (!rebuilt.messages.empty())
        if (auto* first = rebuilt.messages.front().as_user())
            summary = join_text_blocks(first->content);
    agent.messages = std::move(rebuilt.messages);
    emit(AgentEvent::compaction_end(std::move(summary), tokens_before));
    return true;
}

}  // namespace moxel
