#pragma once
// Addresses the app sends to the browser (login pages). They go only through the platform's
// opener, which hands nothing but http(s) addresses to xdg-open, with its output and errors on
// /dev/null. The app does not wait for an opener; it keeps each one until it has ended and reaps
// it then, so none is left behind as a zombie.
#include <string_view>
#include <vector>

#include "platform/src/process.h"

namespace moxel {

class BrowserOpeners {
  public:
    // Starts the opener on `address`; false when the address was refused or the opener could not
    // be started (the user can still open the shown address by hand).
    bool open(std::string_view address, std::string_view opener = "xdg-open");

    // Reaps the openers that have ended; the number still running.
    std::size_t reap();

  private:
    std::vector<ChildProcess> running_;
};

}  // namespace moxel
