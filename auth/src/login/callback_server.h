#pragma once
// The loopback servers that receive a browser login's redirect: they listen on 127.0.0.1, answer
// the first request line that arrives with a short plain-text page and hand the authorization
// code to the login. Connections that send nothing (a browser's preconnect) are read alongside
// and closed after a few seconds; they never hold the redirect up.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/src/cancel.h"
#include "platform/src/channel.h"
#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

inline constexpr std::uint16_t kAnthropicCallbackPort = 53692;
inline constexpr std::uint16_t kCodexCallbackPort = 1455;

// What a cancelled server ends with.
inline constexpr std::string_view kCallbackCancelled = "callback server cancelled";

// A listening socket on 127.0.0.1, bound before the server runs so that a caller can learn the
// port (tests bind port 0).
class CallbackListener {
  public:
    // The error is the system's text ("Address already in use"). A port whose last connection
    // still lingers (TIME_WAIT) binds again.
    static Result<CallbackListener> bind(std::uint16_t port);
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }

  private:
    CallbackListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// Any path; reads "code", "state" and "error". The result is "{code}#{state}"; a missing or
// different state, an "error" or a missing code fail.
Result<std::string> serve_anthropic_callback(CallbackListener listener,
                                             std::string_view expected_state,
                                             const CancelToken& cancel);
Result<std::string> serve_anthropic_callback(std::string_view expected_state,
                                             const CancelToken& cancel);

// Only "/auth/callback"; the state must be present and equal. The result is the code; every
// failure is "OAuth callback error: {page body}".
Result<std::string> serve_codex_callback(CallbackListener listener, std::string_view expected_state,
                                         const CancelToken& cancel);
Result<std::string> serve_codex_callback(std::string_view expected_state,
                                         const CancelToken& cancel);

// The error of a worker that ended by an exception instead of a result.
std::string callback_join_error(const std::exception_ptr& failure);

// Runs a server on a thread of its own so that a login can wait for it alongside other things.
// Whoever drops the worker must have cancelled the server's token first: the destructor joins.
class CallbackWorker {
  public:
    explicit CallbackWorker(std::function<Result<std::string>()> serve);
    CallbackWorker(const CallbackWorker&) = delete;
    CallbackWorker& operator=(const CallbackWorker&) = delete;

    // The server's result once it has one; nothing when the time passed first.
    std::optional<Result<std::string>> wait_for(std::chrono::milliseconds timeout);
    Result<std::string> wait();

  private:
    Receiver<Result<std::string>> result_;
    std::jthread thread_;
};

}  // namespace moxel
