#include "platform/src/cancel_fd.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

#include "platform/src/system_error_text.h"

namespace moxel {

Result<CancelFd> CancelFd::watch(const CancelToken& token) {
    CancelFd result;
    result.fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!result.fd_) return fail(system_error_text(errno));
    int fd = result.fd_.get();
    result.registration_ = token.on_cancel([fd] {
        std::uint64_t one = 1;
        // The counter cannot overflow from a single write; nothing to do on failure.
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    });
    return result;
}

}  // namespace moxel
