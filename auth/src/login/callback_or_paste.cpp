#include "auth/src/login/callback_or_paste.h"

#include <chrono>

namespace moxel {

std::optional<CallbackOrPaste> wait_callback_or_paste(CallbackWorker& callback,
                                                      Receiver<std::string>& pasted,
                                                      const CancelToken& cancel,
                                                      const CancelToken& callback_cancel) {
    using namespace std::chrono_literals;
    while (!cancel.is_cancelled()) {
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

}  // namespace moxel
