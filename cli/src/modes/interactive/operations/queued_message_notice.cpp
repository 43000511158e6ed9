/*
 * Clears the notice only while it still shows the queued text, so others survive.
 */
#include "cli/src/modes/interactive/operations/queued_message_notice.h"

namespace moxel {

void forget_delivered_queue_notice(InteractiveApp& app) {
    if (app.view.notice() == queued_message_notice && !app.conversation.has_queued())
        app.view.clear_notice();
}

}  // namespace moxel
