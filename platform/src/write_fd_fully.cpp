/*
 * Calls write until the view is empty, dropping the accepted bytes from its front each time.
 */
#include "platform/src/write_fd_fully.h"

#include <unistd.h>

#include <cerrno>

#include "platform/src/system_error_text.h"

namespace moxel {

Status write_fd_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // No byte was taken, so the same bytes are offered again.
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace moxel
