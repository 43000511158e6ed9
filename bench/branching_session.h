#pragma once
// A long session for the benchmarks of session trees: questions and answers in turn, going back
// to an earlier entry every `branch_every` entries, so the tree has many branches.
#include <functional>
#include <string>

#include "ai/src/message.h"
#include "session/src/session_file.h"

namespace moxel::bench {

// Appends `entries` entries to `session`; `answer(i)` makes the assistant message of entry i.
inline void fill_branching_session(SessionFile& session, int entries, int branch_every,
                                   const std::function<AssistantMessage(int)>& answer) {
    std::string branch_point;
    for (int i = 0; i < entries; ++i) {
        if (i % branch_every == branch_every - 1 && !branch_point.empty())
            (void)session.navigate_to(branch_point);
        const std::string id =
            i % 2 == 0
                ? *session.append_message(user_message_from_text(
                      "question number " + std::to_string(i) + " about the parser and the cache"))
                : *session.append_message(answer(i));
        if (i % branch_every == branch_every / 2) branch_point = id;
    }
}

}  // namespace moxel::bench
