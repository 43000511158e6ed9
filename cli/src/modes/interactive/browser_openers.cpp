/*
 * Starts an opener for an address and holds its process until a later call finds it ended,
 * clearing out ended ones before each start.
 */
#include "cli/src/modes/interactive/browser_openers.h"

#include <vector>

#include "platform/src/browser.h"

namespace moxel {

bool BrowserOpeners::open(std::string_view address, std::string_view opener) {
    reap();
    auto started = open_in_browser(address, opener);
    if (!started) return false;
    running_.push_back(std::move(*started));
    return true;
}

std::size_t BrowserOpeners::reap() {
    std::erase_if(running_, [](ChildProcess& child) {
        auto status = child.try_wait();
        // An empty outer result means the process could not be asked, and it is dropped too; an
        // empty inner one means it still runs.
        return !status || status->has_value();
    });
    return running_.size();
}

}  // namespace moxel
