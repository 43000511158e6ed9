/*
 * Starts each login on a thread of its own and ties that thread to a session object. The start
 * functions create what the login needs and, for browser logins, open the address and send its
 * event on the calling thread; they then give LoginSessionStarter a callable that owns its inputs.
 * The thread works with the session's cancel token, so a cancel through the session reaches the
 * running login. Replacing or destroying a session fires that token before the join, which would
 * otherwise last until the login ended by itself.
 */
#include "auth/src/login/login_session.h"

#include <utility>

#include "auth/src/oauth/pkce.h"
#include "platform/src/browser.h"

namespace moxel {

// LoginSession names this class as its friend, so the start functions go through it to fill the
// private members.
class LoginSessionStarter {
  public:
    // `run` gets the login's token, a child of it for the callback server, and the pasted text.
    using Run = std::function<void(const CancelToken& cancel, const CancelToken& callback_cancel,
                                   Receiver<std::string> pasted)>;

    // Without `takes_paste` no channel is made: paste_ stays empty, so paste() answers false, and
    // `run` gets a default receiver that the device logins ignore.
    static LoginSession start(bool takes_paste, Run run, std::optional<ChildProcess> browser = {}) {
        LoginSession session;
        session.browser_ = std::move(browser);
        Receiver<std::string> pasted;
        if (takes_paste) {
            auto [sender, receiver] = make_channel<std::string>();
            session.paste_ = std::move(sender);
            pasted = std::move(receiver);
        }
        // The lambda holds no reference to `session`, because the session can move to another
        // address while the thread is already running. It is mutable so that the receiver can be
        // moved on into `run`.
        session.thread_ = std::jthread(
            [run = std::move(run), cancel = session.cancel_, pasted = std::move(pasted)]() mutable {
                run(cancel, cancel.child(), std::move(pasted));
            });
        return session;
    }
};

namespace {

// The opener's process when the default opener was started.
std::optional<ChildProcess> open_with(const BrowserOpener& open, const std::string& url) {
    if (!open) return open_in_browser(url);
    open(url);
    return std::nullopt;
}

}  // namespace

// The moved-from session gets a token of its own, so that dropping it cancels nothing.
LoginSession::LoginSession(LoginSession&& other) noexcept
    : cancel_(std::exchange(other.cancel_, CancelToken())),
      paste_(std::move(other.paste_)),
      browser_(std::move(other.browser_)),
      thread_(std::move(other.thread_)) {}

LoginSession& LoginSession::operator=(LoginSession&& other) noexcept {
    if (this != &other) {
        // The old login must be cancelled and joined before the members are overwritten: once
        // cancel_ is replaced, this session can no longer reach the old thread's token. A default
        // or moved-from session has no thread, hence the joinable() test.
        cancel();
        if (thread_.joinable()) thread_.join();
        cancel_ = std::exchange(other.cancel_, CancelToken());
        paste_ = std::move(other.paste_);
        browser_ = std::move(other.browser_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

// After the cancel, the members go in reverse order of declaration, so thread_ is joined before
// browser_ and paste_ are destroyed. The stop request of std::jthread would not end the login,
// since the thread's lambda takes no stop token.
LoginSession::~LoginSession() { cancel(); }

void LoginSession::cancel() const { cancel_.cancel(); }

// False means that there is no sender or that the send failed. The sender is dropped after a
// failed send too, so the text cannot be offered twice.
bool LoginSession::paste(std::string text) {
    if (!paste_) return false;
    const bool sent = paste_->send(std::move(text));
    paste_.reset();  // one text per login
    return sent;
}

LoginSession start_anthropic_login(LoginEventSender events, BrowserOpener open,
                                   AnthropicLoginEndpoints endpoints) {
    AnthropicLoginStart start = begin_anthropic_login(endpoints);
    std::optional<ChildProcess> browser = open_with(open, start.url);
    // Sent before the thread starts and before `events` is moved into the callable, so the address
    // comes ahead of the events that the login thread sends.
    events.send(LoginAuthorizationUrl{start.url});
    return LoginSessionStarter::start(
        true,
        [start = std::move(start), events = std::move(events), endpoints = std::move(endpoints)](
            const CancelToken& cancel, const CancelToken& callback_cancel,
            Receiver<std::string> pasted) {
            run_anthropic_login(start.verifier, start.state, events, cancel, callback_cancel,
                                std::move(pasted), endpoints);
        },
        std::move(browser));
}

LoginSession start_codex_login(LoginEventSender events, bool device, BrowserOpener open,
                               CodexLoginEndpoints endpoints) {
    if (device) {
        return LoginSessionStarter::start(
            false, [events = std::move(events), endpoints = std::move(endpoints)](
                       const CancelToken& cancel, const CancelToken&, Receiver<std::string>) {
                post_codex_login_result(events, run_codex_device_login(events, cancel, endpoints));
            });
    }
    // The address carries the challenge and the state, while the thread keeps the matching
    // verifier and the same state. Both halves must come from this one call, since PKCE checks the
    // verifier against the challenge at the code exchange.
    PkcePair pkce = generate_pkce();
    std::string state = generate_codex_state();
    const std::string url = codex_authorize_url(pkce.challenge, state, endpoints.issuer);
    std::optional<ChildProcess> browser = open_with(open, url);
    events.send(LoginAuthorizationUrl{url});
    return LoginSessionStarter::start(
        true,
        [verifier = std::move(pkce.verifier), state = std::move(state), events = std::move(events),
         endpoints = std::move(endpoints)](const CancelToken& cancel,
                                           const CancelToken& callback_cancel,
                                           Receiver<std::string> pasted) {
            run_codex_browser_login(verifier, state, events, cancel, callback_cancel,
                                    std::move(pasted), endpoints);
        },
        std::move(browser));
}

LoginSession start_copilot_login(std::filesystem::path config_folder, LoginEventSender events,
                                 CopilotLoginEndpoints endpoints) {
    return LoginSessionStarter::start(
        false, [folder = std::move(config_folder), events = std::move(events),
                endpoints = std::move(endpoints)](const CancelToken& cancel, const CancelToken&,
                                                  Receiver<std::string>) {
            // The catalog is read on the login thread, and the timer argument is left at its
            // default, the real clock.
            run_copilot_login(folder, events, cancel, catalog_copilot_model_ids(), endpoints);
        });
}

}  // namespace moxel
