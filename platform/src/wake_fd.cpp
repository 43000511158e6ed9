#include "platform/src/wake_fd.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

#include "platform/src/system_error_text.h"

namespace moxel {

Result<WakeFd> WakeFd::create() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    return WakeFd(UniqueFd(fd));
}

void WakeFd::notify() const {
    if (pending_.exchange(true) || !watched_.load()) return;
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is already a pending wake-up.
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
    // After the write: a drain that misses this flag leaves the count for the next drain, which
    // the count itself wakes; set first, a drain could read before the write and leave a count
    // that no later drain reads, and the descriptor readable for good.
    written_.store(true);
}

void WakeFd::drain() const {
    if (written_.exchange(false)) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(fd_.get(), &count, sizeof count);
    }
    // Only after the read: a notify between the two finds the flag still set and writes nothing,
    // but its event was queued before the flag is cleared here, so the caller's drain of its
    // queue, which follows, takes it.
    pending_.store(false);
}

}  // namespace moxel
