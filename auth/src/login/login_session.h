#pragma once
// A login running on a thread of its own, as the application starts it from its login picker.
// The application keeps one session: it cancels it, hands it pasted text, and reads its events
// from the login channel. Dropping or replacing a session cancels it and waits for its thread;
// drop the old one before starting the next (`session = {};`), so that its callback server has
// let go of the port.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "auth/src/login/anthropic_login.h"
#include "auth/src/login/codex_login.h"
#include "auth/src/login/copilot_login.h"
#include "auth/src/login/login_event.h"
#include "platform/src/cancel.h"
#include "platform/src/channel.h"
#include "platform/src/process.h"

namespace moxel {

class LoginSession {
  public:
    LoginSession() = default;
    LoginSession(LoginSession&& other) noexcept;
    LoginSession& operator=(LoginSession&& other) noexcept;
    ~LoginSession();

    // Ends the login with "Login cancelled" (unless it has ended already).
    void cancel() const;

    // Hands the text that the user typed or pasted to a browser login; false when this login
    // takes none or has taken one already.
    bool paste(std::string text);

  private:
    friend class LoginSessionStarter;
    CancelToken cancel_;
    std::optional<Sender<std::string>> paste_;
    // The browser opener, reaped when the login ends (killed first should it still run).
    std::optional<ChildProcess> browser_;
    std::jthread thread_;
};

// Sends the browser to an address (open_in_browser by default).
using BrowserOpener = std::function<void(const std::string& url)>;

// Opens the authorize address, sends the authorization-address event and waits for the callback
// or a pasted code.
LoginSession start_anthropic_login(LoginEventSender events, BrowserOpener open = {},
                                   AnthropicLoginEndpoints endpoints = {});

// The browser login (as above), or with `device` the device login, which sends the device-code
// event instead and takes no pasted text.
LoginSession start_codex_login(LoginEventSender events, bool device, BrowserOpener open = {},
                               CodexLoginEndpoints endpoints = {});

// GitHub's device flow and the Copilot token; the account's model list is cached in
// `config_folder`.
LoginSession start_copilot_login(std::filesystem::path config_folder, LoginEventSender events,
                                 CopilotLoginEndpoints endpoints = {});

}  // namespace moxel
