// The slash commands that act on the conversation's session: /new, /clone, /session, /name,
// /resume, /fork, /tree, /import, /export and /share.
#include <algorithm>
#include <memory>

#include "cli/src/modes/interactive/commands/slash_command_handlers.h"
#include "cli/src/modes/interactive/operations/background_work.h"
#include "cli/src/modes/interactive/operations/session_export.h"
#include "cli/src/modes/interactive/operations/session_operations.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker_open.h"
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"
#include "config/src/settings.h"
#include "platform/src/unicode_space.h"
#include "session/src/export.h"
#include "session/src/session_file.h"
#include "session/src/session_tree.h"

namespace moxel {
namespace {

// Both helpers return void, so a command can report and leave in one statement, as in `return
// error(...)`.
void info(ViewState& view, std::string text) { view.add_note(EntryKind::Info, std::move(text)); }
void error(ViewState& view, std::string text) { view.add_note(EntryKind::Error, std::move(text)); }

// Saves first, then switches: when save_before_switch returns false, the command ends before a new
// file is created.
void new_session(InteractiveApp& app) {
    if (!save_before_switch(app)) return;
    // Stays empty under --no-session. The switch still happens then, to a conversation that has no
    // file behind it.
    std::optional<SessionFile> session;
    if (!app.facts.no_session)
        session = SessionFile::create(session_base_folder(app.facts), app.facts.cwd);
    switch_session(app, std::move(session));
    app.view.set_notice("new session");
}

// Copies the session up to its leaf into a new one and moves the conversation there.
void clone_session(InteractiveApp& app) {
    // A reference to what the conversation holds, not a copy, so it is read only before
    // switch_session below.
    const auto& session = app.conversation.session();
    if (!session) return error(app.view, "no session to clone (running with --no-session)");
    // The clone copies the file's entries: what the file lacks goes in first.
    if (!save_before_switch(app)) return;
    // Tested after the save, because the save may have written the session's first entry.
    if (!session->leaf()) return app.view.set_notice("nothing to clone yet");
    auto cloned = session->fork(*session->leaf());
    if (!cloned) return error(app.view, "clone failed: " + cloned.error());
    // Taken now because the next line moves the clone away.
    const std::string short_id = shown_session_id(app, *cloned);
    switch_session(app, std::move(*cloned));
    info(app.view, "Cloned session \u2192 " + short_id);
}

// Counts the messages in the agent, not the entries of the file, so the numbers are there without
// a session too.
void show_session_info(InteractiveApp& app) {
    const auto& session = app.conversation.session();
    std::size_t users = 0, assistants = 0, tool_calls = 0, tool_results = 0;
    // Counted where the agent holds them: a long conversation is not copied to be counted.
    app.conversation.visit_messages([&](const Message& message) {
        if (message.as_user()) ++users;
        if (message.as_tool_result()) ++tool_results;
        // One assistant message can hold several tool calls: a message with two of them adds 1 to
        // `assistants` and 2 to `tool_calls`.
        if (const auto* assistant = message.as_assistant()) {
            ++assistants;
            tool_calls += static_cast<std::size_t>(
                std::count_if(assistant->content.begin(), assistant->content.end(),
                              [](const ContentBlock& block) { return block.as_tool_call(); }));
        }
    });
    std::string text = "Session Info\n";
    if (!session) {
        text += "Name: (no session \u2014 running with --no-session)\n";
    } else {
        // The name line is left out when the session has no name; the ID and the file are shown
        // regardless.
        if (auto name = session_display_name(session->entries())) text += "Name: " + *name + "\n";
        text += "ID: " + session->id() + "\n";
        text += "File: " + session->path().string() + "\n";
    }
    text += "Messages\n";
    text += "  User: " + std::to_string(users) + "\n";
    text += "  Assistant: " + std::to_string(assistants) + "\n";
    text += "  Tool Calls: " + std::to_string(tool_calls) + "\n";
    text += "  Tool Results: " + std::to_string(tool_results);
    info(app.view, std::move(text));
}

// With a name it appends an entry to the session; without one it only shows the current name, or
// the usage when there is none.
void name_session(InteractiveApp& app, const std::optional<std::string>& arg) {
    const auto& session = app.conversation.session();
    if (!session) return error(app.view, "no session to name (running with --no-session)");
    // parse_line already leaves a blank argument out; the trim catches a blank string that comes
    // from elsewhere.
    if (!arg || trim_unicode_space(*arg).empty()) {
        if (auto name = session_display_name(session->entries()))
            return info(app.view, "Session name: " + *name);
        return info(app.view, "Usage: /name <name>");
    }
    // This also fails when an earlier write failed, since the conversation then takes no more
    // entries until it switches session.
    auto appended = app.conversation.append_session_info(*arg);
    if (!appended) return error(app.view, "could not set name: " + appended.error());
    info(app.view, "Session name set: " + *arg);
}

// Opens the picker on the sessions of the base folder and tells it which file is in use, if one
// is.
void resume_session(InteractiveApp& app, KeyTargets& targets) {
    std::optional<std::filesystem::path> current;
    if (const auto& session = app.conversation.session()) current = session->path();
    open_session_picker(targets.overlay, session_base_folder(app.facts), app.facts.cwd,
                        std::move(current), app.overlay_tasks->session_reads, app.events.wake);
    // The picker is placed in the slot passed by reference, so a slot that is still empty means
    // there was nothing to show.
    if (!targets.overlay) app.view.set_notice("no recent sessions");
}

// Offers the user messages on the session's path as fork points. Without a session the list stays
// empty and gets the same notice as a session with no such message.
void fork_session(InteractiveApp& app, KeyTargets& targets) {
    std::vector<SelectorItem> items;
    if (const auto& session = app.conversation.session()) {
        for (const SessionEntry* entry : session->path_to()) {
            const auto* message = entry->as<MessageEntry>();
            if (!message || !message->message.as_user()) continue;
            std::string preview = entry_preview_line(*entry);
            // A blank preview would give a row with nothing to read, so the message is not
            // offered.
            if (trim_unicode_space(preview).empty()) continue;
            // The entry's id goes along with the preview, so the choice does not depend on the
            // text: two messages that read alike remain distinct.
            items.emplace_back(std::move(preview), entry->id());
        }
    }
    if (items.empty()) return app.view.set_notice("no messages to fork from");
    // The path's last message comes first: first, second, third are listed as third, second,
    // first.
    std::reverse(items.begin(), items.end());
    targets.overlay.emplace(
        SelectorState(SelectorKind::ForkPoint, "Fork from message", std::move(items)));
}

// Opens a view on the tree kept in `app`. The tree is built again only when there is none or when
// it no longer matches the session, so opening it repeatedly on an unchanged session costs no
// rebuild.
void open_tree(InteractiveApp& app, KeyTargets& targets) {
    const auto& session = app.conversation.session();
    if (!session) return app.view.set_notice("no session (running with --no-session)");
    if (!app.kept_tree || !session_tree_is_current(*app.kept_tree, *session))
        app.kept_tree = build_session_tree(*session);
    if (app.kept_tree->empty()) return app.view.set_notice("session tree is empty");
    // The warnings of a bad settings file are the start-up's to show; here they would land on
    // the drawn frame.
    const TreeFilter filter = tree_filter_from_setting(
        read_settings(app.facts.cwd, app.facts.config_folder).settings.treeFilterMode);
    // The leaf is read from the session at each opening, so the view gets the present position
    // even when the tree itself is reused.
    targets.overlay.emplace(
        std::make_unique<SessionTreeView>(build_tree_view(app.kept_tree, filter, session->leaf())));
}

// The file is opened before the switch, so one that cannot be read leaves the current session in
// place; by then the current session's messages have been saved.
void import_session(InteractiveApp& app, const std::optional<std::string>& arg) {
    if (!arg) return info(app.view, "Usage: /import <file.jsonl>");
    if (!save_before_switch(app)) return;
    auto session = SessionFile::open(*arg);
    if (!session) return error(app.view, "could not import " + *arg + ": " + session.error());
    switch_session(app, std::move(*session));
    info(app.view, "Session imported from: " + *arg);
}

void export_session(InteractiveApp& app, const std::optional<std::string>& arg) {
    const auto& session = app.conversation.session();
    if (!session) return error(app.view, "no session to export (running with --no-session)");
    // The default name carries the session's short id, so exports of different sessions normally
    // get different files.
    std::string target = "moxel-session-" + short_session_id(session->id()) + ".html";
    // A given path is used as it stands; the trim only decides whether it is blank.
    if (arg && !trim_unicode_space(*arg).empty()) target = *arg;
    // The export holds what the file holds: what the screen shows is saved first, and what
    // cannot be is named.
    save_new_messages(app);
    if (auto exported = export_session_file(*session, target); !exported)
        return error(app.view, "export failed: " + exported.error());
    // Messages that could not be saved do not make the export fail: the file is written, and the
    // note says how many it lacks.
    if (const std::size_t unsaved = app.conversation.unsaved_count(); unsaved > 0)
        return info(app.view, "Exported session to " + target + " (" +
                                  unsaved_messages_text(unsaved) + " missing)");
    info(app.view, "Exported session to " + target);
}

}  // namespace

void run_new_command(CommandCall& call) { new_session(call.app); }
void run_clone_command(CommandCall& call) { clone_session(call.app); }
void run_session_info_command(CommandCall& call) { show_session_info(call.app); }
void run_name_command(CommandCall& call) { name_session(call.app, call.arg); }
void run_resume_command(CommandCall& call) { resume_session(call.app, call.targets); }
void run_fork_command(CommandCall& call) { fork_session(call.app, call.targets); }
void run_tree_command(CommandCall& call) { open_tree(call.app, call.targets); }
void run_import_command(CommandCall& call) { import_session(call.app, call.arg); }
void run_export_command(CommandCall& call) { export_session(call.app, call.arg); }
// Unlike the commands above, this one goes straight to start_share, with no check or message of
// its own.
void run_share_command(CommandCall& call) { start_share(call.app); }

}  // namespace moxel
