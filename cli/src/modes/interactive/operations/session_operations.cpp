/*
 * Moves the app between sessions, or between points of one session, and rebuilds the screen from
 * the conversation afterwards. The conversation itself replaces its context; the functions here
 * then clear and refill the transcript, reset the counters and only then report a save failure. A
 * fork saves first, copies the session at an entry and ends in the same switch as other session
 * changes.
 */
#include "cli/src/modes/interactive/operations/session_operations.h"

#include "session/src/session_file.h"
#include "session/src/session_listing.h"

namespace moxel {
namespace {

// The transcript, the counters and the view rebuilt from the conversation's new context.
void show_new_conversation(InteractiveApp& app) {
    app.view.clear_transcript();
    show_conversation_messages(app);
    app.overflow_retried = false;
    app.view.scroll_to_bottom();
    // The totals restart at zero and are not summed from the replayed messages; only the context
    // gauge is taken from those.
    app.usage_totals = Usage{};
}

}  // namespace

std::string shown_session_id(const InteractiveApp& app, const SessionFile& session) {
    return distinct_short_id(session.id(), session.path(),
                             list_cwd_session_files(session_base_folder(app.facts), app.facts.cwd));
}

void show_conversation_messages(InteractiveApp& app) {
    app.context_usage.reset();
    std::size_t count = 0;
    // Counted in a pass of its own, so that the transcript can reserve its room once before the
    // entries go in.
    app.conversation.visit_messages([&](const Message&) { ++count; });
    app.view.transcript().reserve_more(count);
    app.conversation.visit_messages([&](const Message& message) {
        if (const auto* assistant = message.as_assistant()) {
            const Usage& usage = assistant->usage;
            // An answer with four zero counts leaves the gauge alone: sums of 1200, 1500 and 0 end
            // with the usage of the 1500 one.
            if (usage.input + usage.output + usage.cache_read + usage.cache_write > 0)
                app.context_usage = usage;
        }
        // Runs for each visited message, user prompts included, whatever the name suggests.
        app.view.transcript().push_assistant_message(message);
    });
}

std::filesystem::path session_base_folder(const StartupFacts& facts) {
    return facts.session_dir ? *facts.session_dir : facts.config_folder;
}

void switch_session(InteractiveApp& app, std::optional<SessionFile> session) {
    // The running turn is stopped and saved into its own session before the switch.
    app.conversation.switch_to(conversation_links(app), std::move(session));
    show_new_conversation(app);
    report_save_failure(app);
}

bool save_before_switch(InteractiveApp& app) {
    auto saved = app.conversation.save_before_switch(conversation_links(app));
    if (saved) return true;
    app.view.add_note(
        EntryKind::Error,
        "session not switched: " + unsaved_messages_text(app.conversation.unsaved_count()) +
            " could not be saved (" + saved.error() + ")");
    return false;
}

void fork_session_at(InteractiveApp& app, const std::string& entry_id, const std::string& label) {
    if (!app.conversation.session()) {
        app.view.add_note(EntryKind::Error, "no session to fork (running with --no-session)");
        return;
    }
    // The fork copies the file's entries: what the file lacks goes in first.
    if (!save_before_switch(app)) return;
    const auto& session = app.conversation.session();
    auto forked = session->fork(entry_id);
    if (!forked) {
        app.view.add_note(EntryKind::Error, "fork failed: " + forked.error());
        return;
    }
    // Read before the move below gives the fork's contents away.
    const std::string short_id = shown_session_id(app, *forked);
    switch_session(app, std::move(*forked));
    app.view.add_note(EntryKind::Info, "Forked session at: " + label + " \u2192 " + short_id);
}

void navigate_session_to(InteractiveApp& app, const std::string& entry_id) {
    const auto& session = app.conversation.session();
    // Already at that entry: the transcript and the counters stay as they are, and no notice is
    // shown.
    if (!session || session->leaf() == entry_id) return;
    auto moved = app.conversation.navigate(conversation_links(app), entry_id);
    if (moved) show_new_conversation(app);
    // Reported whether or not the move succeeded; a failed move keeps the old transcript.
    report_save_failure(app);
    if (!moved) {
        app.view.set_notice("navigate failed: " + moved.error());
        return;
    }
    app.view.set_notice("navigated to " + short_session_id(entry_id));
}

}  // namespace moxel
