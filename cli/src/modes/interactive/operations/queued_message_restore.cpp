#include "cli/src/modes/interactive/operations/queued_message_restore.h"

#include <fmt/format.h>

#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

// The texts that hold more than white space, joined by a blank line.
std::string join_non_blank(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        if (trim_unicode_space(text).empty()) continue;
        if (!joined.empty()) joined += "\n\n";
        joined += text;
    }
    return joined;
}

// Both queues emptied into the editor; how many messages they held.
std::size_t take_queued_into_editor(InteractiveApp& app, Editor& editor) {
    const std::vector<std::string> texts = app.conversation.take_queued_texts();
    if (texts.empty()) return 0;
    editor.set_text(join_non_blank({join_non_blank(texts), editor.text()}));
    app.view.set_notice(fmt::format("Restored {} queued message{} to editor", texts.size(),
                                    texts.size() == 1 ? "" : "s"));
    return texts.size();
}

}  // namespace

bool restore_queued_messages(InteractiveApp& app, Editor& editor) {
    if (take_queued_into_editor(app, editor) > 0) return true;
    app.view.set_notice("No queued messages to restore");
    return false;
}

bool restore_queued_messages_after_abort(InteractiveApp& app, Editor& editor) {
    return take_queued_into_editor(app, editor) > 0;
}

}  // namespace moxel
