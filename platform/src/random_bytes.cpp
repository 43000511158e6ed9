/*
 * Fills buffers from getrandom, asking again until the whole request is met, and aborts on failure
 * so that callers never see partly filled bytes.
 */
#include "platform/src/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace moxel {

void fill_random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fputs("moxel: the system's random source failed\n", stderr);
            std::abort();
        }
        // getrandom may deliver fewer bytes than asked for, so the next pass requests the rest.
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

std::uint32_t random_u32() {
    std::uint32_t value = 0;
    fill_random_bytes(&value, sizeof value);
    return value;
}

}  // namespace moxel
