/*
 * Takes the events that background logins send and applies them on the caller's side. A generation
 * number ties each event to its login, and the same number in the dialog's step decides whether
 * the overlay is showing that login. Events of the current login update the step or end the login;
 * those of an older one change neither the dialog nor the stored credentials. An ending event
 * first releases the current task, then closes the dialog if it shows this login, and reports the
 * result in the view.
 */
#include "cli/src/modes/interactive/overlays/login_event_apply.h"

#include <algorithm>

#include "auth/src/auth_store.h"
#include "cli/src/modes/interactive/overlays/login_dialog.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"

namespace moxel {
namespace {

// Where users manage the extra usage that subscription logins outside the vendor's own tools
// draw from.
constexpr std::string_view anthropic_usage_settings_url = "https://claude.ai/settings/usage";

// The dialog's in-progress step of login `generation`, when that is what the overlay shows.
LoginDialog::InProgress* progress_step_of(OverlaySlot& overlay, std::uint64_t generation) {
    // The checks go from the outside in, as each needs the one before: an overlay, a login dialog
    // in it, the progress step, and the same generation. The pointer leads into the dialog and is
    // dead once the overlay is reset.
    if (!overlay) return nullptr;
    auto* dialog = std::get_if<std::unique_ptr<LoginDialog>>(&*overlay);
    if (!dialog || !*dialog) return nullptr;
    auto* step = std::get_if<LoginDialog::InProgress>(&(*dialog)->step);
    if (!step || step->login_generation != generation) return nullptr;
    return step;
}

bool ends_login(const LoginEvent& event) {
    return std::holds_alternative<LoginSuccess>(event) ||
           std::holds_alternative<LoginFailure>(event);
}

// A stale login's last event: its thread is about to end, so it can go.
void forget_ending_login(InteractiveApp& app, std::uint64_t generation) {
    std::erase_if(app.overlay_tasks->logins.ending, [&](const std::unique_ptr<LoginTask>& task) {
        return task->generation() == generation;
    });
}

void apply_success(InteractiveApp& app, OverlaySlot& overlay, std::uint64_t generation,
                   const LoginSuccess& success) {
    // The fallback when the dialog no longer shows this login. The dialog's own name is preferred:
    // "openai-codex" would come out here as "Openai Codex" instead of the menu's name for it.
    std::string name = provider_display_name(success.provider);
    if (auto* step = progress_step_of(overlay, generation)) {
        // Copied before the reset, which destroys the step. The credential is stored below whether
        // or not the dialog was still open.
        name = step->provider_name;
        overlay.reset();
    }
    auto stored =
        store_oauth_credential(app.facts.config_folder, success.provider, success.credential);
    if (!stored) {
        app.view.add_note(EntryKind::Error,
                          "Failed to save credentials for " + name + ": " + stored.error());
        return;
    }
    app.view.add_note(EntryKind::Info, "Logged in to " + name + ". Credentials saved to " +
                                           auth_json_path(app.facts.config_folder).string());
    if (success.provider == "anthropic")
        app.view.add_note(
            EntryKind::Info,
            "Anthropic subscription auth is active. Third-party harness usage draws from "
            "extra usage and is billed per token, not your Claude plan limits. Manage extra "
            "usage at " +
                std::string(anthropic_usage_settings_url));
}

void apply_failure(ViewState& view, OverlaySlot& overlay, std::uint64_t generation,
                   const LoginFailure& failure) {
    std::string name = "the provider";
    if (auto* step = progress_step_of(overlay, generation)) {
        name = step->provider_name;
        overlay.reset();
    }
    // A cancelled login still closes its dialog but leaves no error note.
    if (failure.text != kLoginCancelled)
        view.add_note(EntryKind::Error, "Failed to login to " + name + ": " + failure.text);
}

}  // namespace

void apply_login_event(InteractiveApp& app, OverlaySlot& overlay, TaggedLoginEvent tagged) {
    LoginTasks& logins = app.overlay_tasks->logins;
    const std::uint64_t generation = tagged.generation;
    // No current login or another generation means a stale event. Its content is dropped, even a
    // success, but an ending event still releases the task kept in `ending`.
    if (!logins.current || logins.current->generation() != generation) {
        if (ends_login(tagged.event)) forget_ending_login(app, generation);
        return;
    }
    if (ends_login(tagged.event)) {
        logins.current.reset();  // its thread has sent its last event and is ending
        if (auto* success = std::get_if<LoginSuccess>(&tagged.event))
            apply_success(app, overlay, generation, *success);
        else
            apply_failure(app.view, overlay, generation, std::get<LoginFailure>(tagged.event));
        return;
    }
    // The login goes on even when its dialog is not shown; its progress then has nowhere to go and
    // is dropped.
    auto* step = progress_step_of(overlay, generation);
    if (!step) return;
    if (auto* url = std::get_if<LoginAuthorizationUrl>(&tagged.event)) {
        step->auth_url = std::move(url->url);
    } else if (auto* code = std::get_if<LoginDeviceCode>(&tagged.event)) {
        step->device_code = std::move(*code);
    } else if (auto* progress = std::get_if<LoginProgress>(&tagged.event)) {
        step->status = std::move(progress->text);
    }
}

bool apply_login_events(InteractiveApp& app, OverlaySlot& overlay) {
    bool any = false;
    // Takes events until the channel has none waiting, and so does not wait for a login. Stale
    // events also count towards the result.
    while (auto event = app.overlay_tasks->logins.receiver.try_recv()) {
        apply_login_event(app, overlay, std::move(*event));
        any = true;
    }
    return any;
}

}  // namespace moxel
