/*
 * Runs the callback server on a worker thread while the calling thread alternates between its
 * result and the pasted text. Polling in short steps lets one thread watch two channels and a
 * cancel token. The outcome becomes either a code text or a failure.
 */
#include "auth/src/login/callback_or_paste.h"

#include <chrono>

#include "auth/src/login/login_event.h"

namespace moxel {

std::optional<CallbackOrPaste> wait_callback_or_paste(CallbackWorker& callback,
                                                      Receiver<std::string>& pasted,
                                                      const CancelToken& cancel,
                                                      const CancelToken& callback_cancel) {
    using namespace std::chrono_literals;
    while (!cancel.is_cancelled()) {
        // The callback is only peeked at, and the 50 ms wait is spent on the paste channel. A
        // callback result or a cancel is therefore noticed about 50 ms late at most, and a
        // callback already there wins over a pasted text.
        if (auto result = callback.wait_for(0ms)) return CallbackArrived{std::move(*result)};
        bool closed = false;
        if (auto text = pasted.recv_for(50ms, &closed)) {
            callback_cancel.cancel();
            return PasteArrived{std::move(*text)};
        }
        if (closed) {
            callback_cancel.cancel();
            return PasteArrived{std::nullopt};
        }
    }
    return std::nullopt;
}

Result<std::string> wait_for_browser_code(std::uint16_t port, ServeCallback serve,
                                          const std::string& state, Receiver<std::string>& pasted,
                                          const CancelToken& cancel,
                                          const CancelToken& callback_cancel,
                                          const CodeFromPaste& from_paste) {
    // Leaving this function joins the worker's thread, so the server must have been told to stop
    // by then. That is why it gets `callback_cancel`, which fires on a paste and, as a child, with
    // `cancel`.
    CallbackWorker callback([port, serve, state, callback_cancel] {
        auto listener = CallbackListener::bind(port);
        if (!listener) return Result<std::string>(fail(listener.error()));
        return serve(std::move(*listener), state, callback_cancel);
    });
    auto input = wait_callback_or_paste(callback, pasted, cancel, callback_cancel);
    if (!input) return fail(std::string(kLoginCancelled));
    if (auto* arrived = std::get_if<CallbackArrived>(&*input)) return std::move(arrived->result);
    const auto& text = std::get<PasteArrived>(*input).text;
    if (!text) return fail(std::string(kManualInputDropped));
    return from_paste(*text);
}

}  // namespace moxel
