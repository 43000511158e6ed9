#pragma once
// The wait of a browser login: the loopback callback, the text that the user pastes, or the
// user's cancel, whichever comes first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "auth/src/login/callback_server.h"
#include "platform/src/cancel.h"
#include "platform/src/channel.h"
#include "platform/src/result.h"

namespace moxel {

struct CallbackArrived {
    Result<std::string> result;
};
struct PasteArrived {
    std::optional<std::string> text;  // none: the application dropped its end without a text
};
using CallbackOrPaste = std::variant<CallbackArrived, PasteArrived>;

// The failure text when the pasted-text sender was dropped without a text.
inline constexpr std::string_view kManualInputDropped = "manual input dropped";

// None when `cancel` fired first. A pasted text (or a dropped sender) cancels `callback_cancel`,
// which stops the server.
std::optional<CallbackOrPaste> wait_callback_or_paste(CallbackWorker& callback,
                                                      Receiver<std::string>& pasted,
                                                      const CancelToken& cancel,
                                                      const CancelToken& callback_cancel);

// A loopback server (serve_anthropic_callback or serve_codex_callback).
using ServeCallback = Result<std::string> (*)(CallbackListener listener,
                                              std::string_view expected_state,
                                              const CancelToken& cancel);
// What a browser login makes of the text that the user pasted: its code text, or a failure.
using CodeFromPaste = std::function<Result<std::string>(const std::string& pasted)>;

// The code of a browser login: serves the callback on `port` while waiting for pasted text, and
// takes whichever comes first. "Login cancelled" when `cancel` fires, "manual input dropped"
// when the pasted-text sender went away without a text.
Result<std::string> wait_for_browser_code(std::uint16_t port, ServeCallback serve,
                                          const std::string& state, Receiver<std::string>& pasted,
                                          const CancelToken& cancel,
                                          const CancelToken& callback_cancel,
                                          const CodeFromPaste& from_paste);

}  // namespace moxel
