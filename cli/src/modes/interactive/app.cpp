#include "cli/src/modes/interactive/app.h"

namespace moxel {

void install_agent(InteractiveApp& app, std::shared_ptr<AgentSlot> slot) {
    app.steering_queue = slot->agent.steering_queue();
    app.follow_up_queue = slot->agent.follow_up_queue();
    app.agent = std::move(slot);
}

void set_notice(InteractiveApp& app, std::string text) { app.notice = std::move(text); }

void add_note(InteractiveApp& app, EntryKind kind, std::string text) {
    app.transcript.push_entry(kind, std::move(text));
}

bool record_session_append(InteractiveApp& app, const Result<std::string>& appended) {
    if (appended) return true;
    app.session_writes_stopped = true;
    add_note(app, EntryKind::Error, "failed to save session: " + appended.error());
    return false;
}

void save_new_messages(InteractiveApp& app) {
    std::vector<Message> fresh = messages_since(*app.agent, app.persisted_count);
    app.persisted_count += fresh.size();
    if (!app.session || app.session_writes_stopped) return;
    for (auto& message : fresh)
        if (!record_session_append(app, app.session->append_message(std::move(message)))) return;
}

Theme load_app_theme(const std::optional<std::string>& name) {
    if (auto theme = load_theme(name)) return std::move(*theme);
    // Through the loader too, so that the fallback gets the terminal's colour depth.
    return *load_theme(std::nullopt);
}

std::optional<std::string> app_theme_name(const CliArgs& args,
                                          const std::optional<std::string>& setting) {
    if (!args.theme.empty()) return args.theme.front();
    if (args.no_themes) return std::nullopt;
    return setting;
}

}  // namespace moxel
