#pragma once
// The login running in the background, driven from the login dialog. Each login is numbered; its
// events reach the main loop tagged with that number, so that whatever a cancelled or replaced
// login still reports is told apart from the current login's events and ignored.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/src/login/login_event.h"
#include "auth/src/login/login_session.h"
#include "platform/src/channel.h"
#include "platform/src/wake_fd.h"

namespace moxel {

struct InteractiveApp;
struct LoginDialog;

struct TaggedLoginEvent {
    std::uint64_t generation = 0;
    LoginEvent event;
};

// One login: the auth library's session and a thread that tags its events and wakes the loop.
class LoginTask {
  public:
    LoginTask(std::uint64_t generation, LoginSession session, Receiver<LoginEvent> events,
              Sender<TaggedLoginEvent> out, std::shared_ptr<const WakeFd> wake);
    LoginTask(const LoginTask&) = delete;
    LoginTask& operator=(const LoginTask&) = delete;
    // Cancels the login and waits for it; the forwarder then sees its channel close.
    ~LoginTask();

    std::uint64_t generation() const { return generation_; }
    void cancel() const { session_.cancel(); }
    bool paste(std::string text) { return session_.paste(std::move(text)); }

  private:
    std::uint64_t generation_;
    // Declared before the session so that it is joined after the session has ended.
    std::jthread forwarder_;
    LoginSession session_;
};

struct LoginTasks {
    LoginTasks();

    Sender<TaggedLoginEvent> sender;
    Receiver<TaggedLoginEvent> receiver;
    std::uint64_t last_generation = 0;
    std::unique_ptr<LoginTask> current;
    // Cancelled logins still winding down; each goes when its last event arrives.
    std::vector<std::unique_ptr<LoginTask>> ending;
};

// Starts the subscription login of a provider ("anthropic", "openai-codex" with `device` off or
// on, "github-copilot") and points the dialog's in-progress step at it. Any other provider
// starts nothing: the step's status says so.
void start_login(InteractiveApp& app, LoginDialog& dialog, const std::string& provider,
                 bool device = false);

// Cancels the current login, if any; its later events are ignored.
void cancel_login(InteractiveApp& app);

}  // namespace moxel
