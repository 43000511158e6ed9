#pragma once
// --navigate: moves a session's leaf to another entry, first asking the model to summarize the
// branch that is left behind and recording that summary after the move.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message.h"
#include "cli/src/oneshot/session_one_shot.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

// The summary text of an abandoned branch's messages, or the failure.
using BranchSummarizer = std::function<Result<std::string>(const std::vector<Message>&)>;
// Chooses the summarizing model; asked only once the move is known to be possible.
using SummarizerChooser = std::function<Result<BranchSummarizer>()>;

// The summarizer of the model that --provider and --model (else the settings' defaults) name,
// with --api-key or else the stored key of its provider.
Result<BranchSummarizer> choose_branch_summarizer(const CliArgs& args,
                                                  const SessionFlagPlaces& places);

// The ids of the entries on the old leaf's path below the entry it shares with the target's
// path, root first (the whole path when they share none).
std::vector<std::string> abandoned_branch_ids(const SessionFile& session, std::string_view old_leaf,
                                              std::string_view target);

// Everything after the session is open; returns the exit code. The session file changes only when
// the move goes ahead: a leaf entry, then a branch summary entry when there is a summary. The
// session is named by `short_id` in the output.
int navigate_with_branch_summary(SessionFile& session, std::string_view short_id,
                                 std::string_view target, const SummarizerChooser& choose,
                                 OneShotOutput& output);

}  // namespace moxel
