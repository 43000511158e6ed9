// The slash commands that act on the conversation's session: /new, /clone, /session, /name,
// /resume, /fork, /tree, /import, /export and /share.
#include <algorithm>
#include <memory>

#include "cli/src/modes/interactive/overlay_list.h"
#include "cli/src/modes/interactive/session_export.h"
#include "cli/src/modes/interactive/session_operations.h"
#include "cli/src/modes/interactive/session_tree_view.h"
#include "cli/src/modes/interactive/slash_command_handlers.h"
#include "cli/src/oneshot/session_one_shot.h"
#include "cli/src/oneshot/share_gist.h"
#include "config/src/settings.h"
#include "platform/src/unicode_space.h"
#include "session/src/export.h"
#include "session/src/session_tree.h"

namespace moxel {
namespace {

void info(InteractiveApp& app, std::string text) {
    add_note(app, EntryKind::Info, std::move(text));
}
void error(InteractiveApp& app, std::string text) {
    add_note(app, EntryKind::Error, std::move(text));
}

// Resetting first stops a running turn before app.session is replaced. With --no-session only the
// conversation is emptied, and no file is created.
void new_session(InteractiveApp& app) {
    reset_conversation(app);
    if (!app.no_session) {
        app.session = SessionFile::create(session_base_folder(app), app.cwd);
        // A stop on writes applied to the previous file, so it is lifted for the new one, as
        // switch_session also does.
        app.session_writes_stopped = false;
    }
    set_notice(app, "new session");
}

// A clone is a fork taken at the current leaf. The app changes only after the fork has succeeded,
// so a failure leaves the conversation as it was.
void clone_session(InteractiveApp& app) {
    if (!app.session) return error(app, "no session to clone (running with --no-session)");
    // The next line dereferences the leaf, so a session without one has to leave here.
    if (!app.session->leaf()) return set_notice(app, "nothing to clone yet");
    auto cloned = app.session->fork(*app.session->leaf());
    if (!cloned) return error(app, "clone failed: " + cloned.error());
    // Taken now because the next line moves the session out of `cloned`.
    const std::string short_id = short_session_id(cloned->id());
    switch_session(app, std::move(*cloned));
    // Added after the switch, which puts a new transcript in place of the old one.
    info(app, "Cloned session \u2192 " + short_id);
}

void show_session_info(InteractiveApp& app) {
    // The counts come from the agent's messages, not from the session file, so they are there with
    // --no-session too.
    const std::vector<Message> messages = messages_since(*app.agent, 0);
    std::size_t users = 0, assistants = 0, tool_calls = 0, tool_results = 0;
    for (const auto& message : messages) {
        if (message.as_user()) ++users;
        if (message.as_tool_result()) ++tool_results;
        // One assistant message can hold several tool calls: a message with a text block and two
        // calls adds 1 to `assistants` and 2 to `tool_calls`.
        if (const auto* assistant = message.as_assistant()) {
            ++assistants;
            tool_calls += static_cast<std::size_t>(
                std::count_if(assistant->content.begin(), assistant->content.end(),
                              [](const ContentBlock& block) { return block.as_tool_call(); }));
        }
    }
    std::string text = "Session Info\n";
    if (!app.session) {
        text += "Name: (no session \u2014 running with --no-session)\n";
    } else {
        // A session without a name gets no Name line at all; its ID and File lines still follow.
        if (auto name = session_display_name(app.session->entries()))
            text += "Name: " + *name + "\n";
        text += "ID: " + app.session->id() + "\n";
        text += "File: " + app.session->path().string() + "\n";
    }
    text += "Messages\n";
    text += "  User: " + std::to_string(users) + "\n";
    text += "  Assistant: " + std::to_string(assistants) + "\n";
    text += "  Tool Calls: " + std::to_string(tool_calls) + "\n";
    text += "  Tool Results: " + std::to_string(tool_results);
    info(app, std::move(text));
}

// Without an argument, or with one that is only white space, this shows the current name, or the
// usage line if there is none. Any other argument sets the name.
void name_session(InteractiveApp& app, const std::optional<std::string>& arg) {
    if (!app.session) return error(app, "no session to name (running with --no-session)");
    if (!arg || trim_unicode_space(*arg).empty()) {
        // The name is kept among the session's entries, not in a field of the app, so it is looked
        // up there each time.
        if (auto name = session_display_name(app.session->entries()))
            return info(app, "Session name: " + *name);
        return info(app, "Usage: /name <name>");
    }
    // The trim above only decides whether the argument is blank; the name is passed on as typed.
    auto appended = app.session->append_session_info(*arg);
    if (!appended) return error(app, "could not set name: " + appended.error());
    info(app, "Session name set: " + *arg);
}

// The picker is given the path of the open session, or no path when the app runs without one.
void resume_session(InteractiveApp& app, KeyTargets& targets) {
    std::optional<std::filesystem::path> current;
    if (app.session) current = app.session->path();
    open_session_picker(targets.overlay, session_base_folder(app), app.cwd, std::move(current));
    // open_session_picker leaves the slot empty when it has no picker to show, so the empty slot
    // is the sign that nothing was found.
    if (!targets.overlay) set_notice(app, "no recent sessions");
}

// Builds the list of fork points from the user messages on the session's path. Each item pairs a
// preview line with the entry's id, the id being what fork_session_at needs to fork there.
void fork_session(InteractiveApp& app, KeyTargets& targets) {
    std::vector<SelectorItem> items;
    if (app.session) {
        for (const SessionEntry* entry : app.session->path_to()) {
            const auto* message = entry->as<MessageEntry>();
            if (!message || !message->message.as_user()) continue;
            std::string preview = entry_preview_line(*entry);
            // A message whose preview is blank would be a row the user could not recognise, so it
            // is left out.
            if (trim_unicode_space(preview).empty()) continue;
            items.emplace_back(std::move(preview), entry->id());
        }
    }
    // Running without a session ends here as well, since the list was then never filled.
    if (items.empty()) return set_notice(app, "no messages to fork from");
    // The path's last messages go to the top, so the most recent fork points come first: A, B, C
    // is offered as C, B, A.
    std::reverse(items.begin(), items.end());
    targets.overlay.emplace(
        SelectorState(SelectorKind::ForkPoint, "Fork from message", std::move(items)));
}

void open_tree(InteractiveApp& app, KeyTargets& targets) {
    if (!app.session) return set_notice(app, "no session (running with --no-session)");
    std::vector<SessionTreeNode> roots = build_session_tree(*app.session);
    // Checked before the settings are read and before the roots are moved into the view, after
    // which they could no longer be tested.
    if (roots.empty()) return set_notice(app, "session tree is empty");
    // The warnings of a bad settings file are the start-up's to show; here they would land on
    // the drawn frame.
    const TreeFilter filter =
        tree_filter_from_setting(read_settings(app.cwd, app.config_folder).settings.treeFilterMode);
    targets.overlay.emplace(std::make_unique<SessionTreeView>(
        build_tree_view(std::move(roots), filter, app.session->leaf())));
}

// The file is opened before anything in the app changes, so a file that cannot be read leaves the
// current conversation in place.
void import_session(InteractiveApp& app, const std::optional<std::string>& arg) {
    if (!arg) return info(app, "Usage: /import <file.jsonl>");
    auto session = SessionFile::open(*arg);
    if (!session) return error(app, "could not import " + *arg + ": " + session.error());
    // The opened file itself becomes the app's session; no copy of it is made here.
    switch_session(app, std::move(*session));
    info(app, "Session imported from: " + *arg);
}

void export_session(InteractiveApp& app, const std::optional<std::string>& arg) {
    if (!app.session) return error(app, "no session to export (running with --no-session)");
    // The default name carries the short id: if that is 1a2b, the target is
    // moxel-session-1a2b.html. A blank argument keeps this default.
    std::string target = "moxel-session-" + short_session_id(app.session->id()) + ".html";
    if (arg && !trim_unicode_space(*arg).empty()) target = *arg;
    if (auto exported = export_session_file(*app.session, target); !exported)
        return error(app, "export failed: " + exported.error());
    info(app, "Exported session to " + target);
}

// The page is written to disk before the upload, which is given only its path. When gh is missing
// or the upload fails, the messages name that file so the user still has something to share.
void share_session(InteractiveApp& app) {
    if (!app.session) return error(app, "no session to share (running with --no-session)");
    const std::string short_id = short_session_id(app.session->id());
    const std::string path = default_share_path(short_id);
    if (auto written = write_page_in_shared_folder(path, render_session_html(*app.session));
        !written)
        return error(app, "could not write " + path + ": " + written.error());
    const GistOutcome outcome = share_session_gist(path);
    if (std::holds_alternative<GistGhMissing>(outcome))
        return info(app,
                    "gh not found; wrote local file " + path + " (install GitHub CLI to share)");
    if (const auto* failed = std::get_if<GistFailed>(&outcome))
        return error(app, "gist upload failed (" + failed->error + "); wrote local file " + path);
    // std::get throws std::bad_variant_access for another alternative, so the missing and failed
    // outcomes must have returned above. A new kind of outcome needs its own branch before this
    // line.
    const std::string& url = std::get<GistUploaded>(outcome).url;
    // Without a viewer link the gist's own address is shown alone; with one, both are shown.
    if (auto link = share_viewer_link(share_viewer_base(), url))
        return info(app, "Shared session " + short_id + " \u2192 " + *link + "\nGist: " + url);
    info(app, "Shared session " + short_id + " \u2192 " + url);
}

}  // namespace

// Each handler passes on only the parts of the call its command uses. The targets go to /resume,
// /fork and /tree, which open an overlay in them.
void run_new_command(CommandCall& call) { new_session(call.app); }
void run_clone_command(CommandCall& call) { clone_session(call.app); }
void run_session_info_command(CommandCall& call) { show_session_info(call.app); }
void run_name_command(CommandCall& call) { name_session(call.app, call.arg); }
void run_resume_command(CommandCall& call) { resume_session(call.app, call.targets); }
void run_fork_command(CommandCall& call) { fork_session(call.app, call.targets); }
void run_tree_command(CommandCall& call) { open_tree(call.app, call.targets); }
void run_import_command(CommandCall& call) { import_session(call.app, call.arg); }
void run_export_command(CommandCall& call) { export_session(call.app, call.arg); }
void run_share_command(CommandCall& call) { share_session(call.app); }

}  // namespace moxel
