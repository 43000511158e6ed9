#pragma once
// Sends the user's browser to an address.
#include <string_view>

namespace moxel {

// Starts `opener` (xdg-open) with the address as its only argument, without a shell, and does
// not wait for it. Only http and https addresses are handed over, so that no text can make the
// opener run a file or read an option. False when the address was refused or the opener could
// not be started; callers ignore it, since the user can open the shown address by hand.
bool open_in_browser(std::string_view url, std::string_view opener = "xdg-open");

}  // namespace moxel
