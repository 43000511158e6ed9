/*
 * Replaces the app's conversation, whether with an empty one, another session's or the same
 * session's at another entry. Each of these ends in install_conversation, which stops a running
 * turn, builds a new agent, refills the transcript and resets the state tied to the old
 * conversation. Callers with a session put it in place, or move its leaf, before that step.
 */
#include "cli/src/modes/interactive/session_operations.h"

#include "cli/src/modes/interactive/session_picker.h"
#include "cli/src/modes/interactive/turn.h"
#include "cli/src/oneshot/session_one_shot.h"

namespace moxel {
namespace {

bool has_usage(const Usage& usage) {
    return usage.input + usage.output + usage.cache_read + usage.cache_write > 0;
}

// A fresh agent and transcript holding `messages`, replacing the app's.
void install_conversation(InteractiveApp& app, std::vector<Message> messages) {
    // A run still going would write the old conversation's answer into the new one.
    if (app.running_turn) abort_turn(app);
    auto slot = build_app_agent(app.agent_config, app.events.sender);
    Transcript transcript;
    app.context_usage.reset();
    for (auto& message : messages) {
        transcript.push_assistant_message(message);
        // A message with all four counts at zero does not overwrite an earlier figure, so the last
        // message with usage decides: 900 tokens followed by 0 keeps the 900.
        if (const auto* assistant = message.as_assistant();
            assistant && has_usage(assistant->usage))
            app.context_usage = assistant->usage;
        // The move comes last because the transcript and the usage check still read the message.
        slot->agent.messages.push_back(std::move(message));
    }
    // Restored messages count as persisted from the start: five of them give 5. The size is read
    // before the slot is moved away.
    app.persisted_count = slot->agent.messages.size();
    install_agent(app, std::move(slot));
    app.transcript = std::move(transcript);
    app.cut_short.reset();
    app.overflow_retried = false;
    app.scroll = 0;
    app.follow_output = true;
    app.usage_totals = Usage{};
}

}  // namespace

std::filesystem::path session_base_folder(const InteractiveApp& app) {
    return app.session_dir ? *app.session_dir : app.config_folder;
}

void switch_session(InteractiveApp& app, SessionFile session) {
    // The messages are built before the next line moves the session away.
    std::vector<Message> messages = session.build_context().messages;
    app.session = std::move(session);
    app.session_writes_stopped = false;
    install_conversation(app, std::move(messages));
}

void reload_session_context(InteractiveApp& app) {
    if (!app.session) return;
    install_conversation(app, app.session->build_context().messages);
}

void reset_conversation(InteractiveApp& app) { install_conversation(app, {}); }

void open_session_picker(OverlaySlot& overlay, const std::filesystem::path& base_dir,
                         const std::filesystem::path& cwd,
                         std::optional<std::filesystem::path> current_path) {
    auto picker = make_session_picker(base_dir, cwd, std::move(current_path));
    if (picker) {
        overlay.emplace(std::move(*picker));
    } else {
        // Also drops whatever overlay was open before.
        overlay.reset();
    }
}

void fork_session_at(InteractiveApp& app, KeyTargets& /*targets*/, const std::string& entry_id,
                     const std::string& label) {
    if (!app.session) {
        add_note(app, EntryKind::Error, "no session to fork (running with --no-session)");
        return;
    }
    // A failed fork returns before the app's session or conversation is touched.
    auto forked = app.session->fork(entry_id);
    if (!forked) {
        add_note(app, EntryKind::Error, "fork failed: " + forked.error());
        return;
    }
    const std::string short_id = short_session_id(forked->id());
    switch_session(app, std::move(*forked));
    add_note(app, EntryKind::Info, "Forked session at: " + label + " \u2192 " + short_id);
}

void navigate_session_to(InteractiveApp& app, const std::string& entry_id) {
    // Going to the current leaf would stop a running turn for nothing. An empty leaf never equals
    // an id, so it passes this test.
    if (!app.session || app.session->leaf() == entry_id) return;
    auto moved = app.session->navigate_to(entry_id);
    if (!moved) {
        set_notice(app, "navigate failed: " + moved.error());
        return;
    }
    // Moving the leaf changes only the session; the agent and transcript follow through this
    // rebuild.
    reload_session_context(app);
    set_notice(app, "navigated to " + short_session_id(entry_id));
}

}  // namespace moxel
