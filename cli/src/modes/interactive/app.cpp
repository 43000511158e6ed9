/*
 * Builds the interactive mode's state, links its conversation to the transcript, and resolves
 * which theme to use. Saving runs first and its failure is then taken out of the conversation, so
 * that one failure gives one note.
 */
#include "cli/src/modes/interactive/app.h"

#include "cli/src/modes/interactive/operations/turn.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"

namespace moxel {

InteractiveApp::InteractiveApp() : overlay_tasks(std::make_unique<OverlayTasks>()) {}

InteractiveApp::InteractiveApp(StartupFacts facts)
    : facts(std::move(facts)), overlay_tasks(std::make_unique<OverlayTasks>()) {}

// Defined here, where OverlayTasks is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
InteractiveApp::~InteractiveApp() = default;

ConversationLinks conversation_links(InteractiveApp& app) {
    // The callback holds the app by reference, so the links must not outlive it.
    return {app.models.agent_config(), app.events,
            [&app](AppEvent event) { apply_app_event(app, std::move(event)); }};
}

void report_save_failure(InteractiveApp& app) {
    if (auto failure = app.conversation.take_save_failure())
        app.view.add_note(EntryKind::Error, "failed to save session: " + *failure);
}

void save_new_messages(InteractiveApp& app) {
    (void)app.conversation.save_new_messages();
    report_save_failure(app);
}

AppTheme load_app_theme(const std::optional<std::string>& name) {
    auto theme = load_theme(name);
    if (theme) return {std::move(*theme), std::nullopt};
    // Through the loader too, so that the fallback gets the terminal's colour depth.
    return {*load_theme(std::nullopt), std::move(theme.error().message)};
}

std::optional<std::string> app_theme_name(const CliArgs& args,
                                          const std::optional<std::string>& setting) {
    if (!args.theme.empty()) return args.theme.front();
    if (args.no_themes) return std::nullopt;
    return setting;
}

}  // namespace moxel
