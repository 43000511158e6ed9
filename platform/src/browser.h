#pragma once
// Sends the user's browser to an address.
#include <optional>
#include <string_view>

#include "platform/src/process.h"

namespace moxel {

// Starts `opener` (xdg-open) with the address as its only argument, without a shell, and does
// not wait for it. Only http and https addresses are handed over, so that no text can make the
// opener run a file or read an option. Nothing when the address was refused or the opener could
// not be started; callers go on without, since the user can open the shown address by hand.
// Keep the returned opener for as long as it may still be starting the browser (a login keeps it
// until the login ends): dropping it reaps it, and kills it first should it still run.
[[nodiscard]] std::optional<ChildProcess> open_in_browser(std::string_view url,
                                                          std::string_view opener = "xdg-open");

}  // namespace moxel
