/*
 * Runs one subscription login at a time in the background and relays its events to the main loop.
 * A start makes a channel for that login alone: the provider's session gets the sending end, while
 * a forwarder thread drains the other end, stamps each event with the login's generation and
 * passes it to the channel the logins share. A cancelled login moves to `ending`, where it stays
 * no longer than the next supported start, which clears that list.
 */
#include "cli/src/modes/interactive/overlays/login_task.h"

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/login_dialog.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"

namespace moxel {

LoginTask::LoginTask(std::uint64_t generation, LoginSession session, Receiver<LoginEvent> events,
                     Sender<TaggedLoginEvent> out, std::shared_ptr<const WakeFd> wake)
    : generation_(generation),
      forwarder_([generation, events = std::move(events), out = std::move(out),
                  wake = std::move(wake)]() mutable {
          // Ends when the login's thread has ended and dropped its sender.
          while (auto event = events.recv()) {
              // The event goes in before the wake, so a loop that wakes up finds it waiting.
              out.send(TaggedLoginEvent{generation, std::move(*event)});
              if (wake) wake->notify();
          }
      }),
      session_(std::move(session)) {}

LoginTask::~LoginTask() { session_.cancel(); }

LoginTasks::LoginTasks() {
    auto [out, in] = make_channel<TaggedLoginEvent>();
    sender = std::move(out);
    receiver = std::move(in);
}

void cancel_login(InteractiveApp& app) {
    LoginTasks& logins = app.overlay_tasks->logins;
    if (!logins.current) return;
    logins.current->cancel();
    // The move leaves `current` null, so a second cancel returns at the check above.
    logins.ending.push_back(std::move(logins.current));
}

void start_login(InteractiveApp& app, LoginDialog& dialog, const std::string& provider,
                 bool device) {
    // Null when the dialog is on another step; a supported login then still starts, but no step
    // records its generation.
    auto* step = std::get_if<LoginDialog::InProgress>(&dialog.step);
    // Tested before anything is cancelled, so an unsupported provider leaves a running login
    // alone.
    if (provider != "anthropic" && provider != "openai-codex" && provider != "github-copilot") {
        if (step) step->status = "OAuth for this provider is not supported yet.";
        return;
    }
    LoginTasks& logins = app.overlay_tasks->logins;
    cancel_login(app);
    // The old logins must have let go of their callback ports before a new one listens.
    logins.ending.clear();
    auto [events, receiver] = make_channel<LoginEvent>();
    LoginSession session;
    if (provider == "anthropic") {
        session = start_anthropic_login(std::move(events));
    } else if (provider == "openai-codex") {
        session = start_codex_login(std::move(events), device);
    } else {
        session = start_copilot_login(app.facts.config_folder, std::move(events));
    }
    // Incremented before use: the first login gets 1, and 0 stays the number of no login.
    const std::uint64_t generation = ++logins.last_generation;
    logins.current = std::make_unique<LoginTask>(
        generation, std::move(session), std::move(receiver), logins.sender, app.events.wake);
    if (step) step->login_generation = generation;
}

}  // namespace moxel
