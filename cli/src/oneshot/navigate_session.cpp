/*
 * Moves a session's leaf to another entry and records a model-written summary of the branch left
 * behind. navigate_flag opens the session and passes a chooser to navigate_with_branch_summary,
 * which checks the target, picks the summarizer, summarizes the messages that abandoned_branch_ids
 * selects, moves the leaf and then appends the summary. The order matters: whatever can fail
 * before the move returns with the leaf where it was.
 */
#include "cli/src/oneshot/navigate_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "auth/src/credential_resolution.h"
#include "cli/src/startup_model.h"
#include "compaction/src/summaries.h"
#include "config/src/settings.h"
#include "platform/src/unicode_space.h"
#include "session/src/session_context.h"

namespace moxel {

Result<BranchSummarizer> choose_branch_summarizer(const CliArgs& args,
                                                  const SessionFlagPlaces& places) {
    const std::filesystem::path cwd = places.cwd ? *places.cwd : std::filesystem::path(".");
    const Settings settings = load_settings(cwd, places.config_folder);
    auto resolved = startup_model_choice(args, settings);
    if (!resolved) return fail(resolved.error());
    Model model = std::move(resolved->first);
    std::optional<std::string> api_key =
        args.api_key ? args.api_key : get_api_key(places.config_folder, model.provider);
    // The model and key are moved into the closure, which is called after this function has
    // returned and its locals are gone.
    return BranchSummarizer([model = std::move(model),
                             api_key = std::move(api_key)](const std::vector<Message>& messages) {
        return summarize_branch(model, api_key, messages, std::nullopt);
    });
}

std::vector<std::string> abandoned_branch_ids(const SessionFile& session, std::string_view old_leaf,
                                              std::string_view target) {
    // Both paths run from an entry up towards the root. With the leaf path d, c, b, a and the
    // target path e, b, a, the first shared id is b; erasing from b on leaves d, c, and the
    // reversal gives c, d.
    std::vector<std::string> leaf_path = ancestor_ids(session.entries(), old_leaf);
    const std::unordered_set<std::string> on_leaf_path(leaf_path.begin(), leaf_path.end());
    std::optional<std::string> common;
    for (auto& id : ancestor_ids(session.entries(), target)) {
        if (on_leaf_path.contains(id)) {
            common = std::move(id);
            break;
        }
    }
    if (common)
        leaf_path.erase(std::find(leaf_path.begin(), leaf_path.end(), *common), leaf_path.end());
    std::reverse(leaf_path.begin(), leaf_path.end());
    return leaf_path;
}

int navigate_with_branch_summary(SessionFile& session, std::string_view short_id,
                                 std::string_view target, const SummarizerChooser& choose,
                                 OneShotOutput& output) {
    if (!session.find_entry(target)) {
        output.err += fmt::format("moxel: no entry '{}' in this session\n", target);
        return 1;
    }
    if (!session.leaf()) {
        output.err += "moxel: session has no leaf to navigate from\n";
        return 1;
    }
    // This must be a copy: the move changes the session's leaf, and the summary entry still has to
    // name the old one.
    const std::string old_leaf = *session.leaf();
    if (old_leaf == target) {
        output.err += fmt::format("moxel: leaf is already at '{}'\n", target);
        return 1;
    }
    auto summarizer = choose();
    if (!summarizer) {
        output.err += fmt::format("moxel: {}\n", summarizer.error());
        return 1;
    }

    const std::vector<Message> messages =
        collect_branch_messages(abandoned_branch_ids(session, old_leaf, target), session);
    std::optional<std::string> summary;
    // A branch without messages is not sent to the model, and the move goes ahead with no summary.
    if (!messages.empty()) {
        auto written = (*summarizer)(messages);
        if (!written) {
            output.err += fmt::format("moxel: navigate failed: {}\n", written.error());
            return 1;
        }
        summary = std::move(*written);
    }

    if (auto moved = session.navigate_to(target); !moved) {
        output.err +=
            fmt::format("moxel: navigate failed: failed to navigate: {}\n", moved.error());
        return 1;
    }
    // A summary of blanks alone is not recorded; the move still counts as a success.
    if (summary && !trim_unicode_space(*summary).empty()) {
        BranchSummaryEntry entry{session.next_entry_base(), old_leaf, std::move(*summary)};
        // The leaf has already moved here, so a failed append returns 1 without moving it back.
        if (auto appended = session.append_entry(std::move(entry)); !appended) {
            output.err += fmt::format(
                "moxel: navigate failed: failed to record branch summary: {}\n", appended.error());
            return 1;
        }
    }
    const std::size_t context = session.context_message_count();
    output.out += fmt::format("moxel: navigated session {} to {} (context: {} message{})\n",
                              short_id, target, context, context == 1 ? "" : "s");
    return 0;
}

// Needs args.navigate to be set, which run_session_flag checks before it calls this.
int navigate_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output) {
    auto session = open_session_for_flag(args, places, output);
    // open_session_for_flag has already put the reason in output.err.
    if (!session) return 1;
    return navigate_with_branch_summary(
        *session, flag_short_id(args, places, *session), *args.navigate,
        [&] { return choose_branch_summarizer(args, places); }, output);
}

}  // namespace moxel
