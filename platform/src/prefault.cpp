#include "platform/src/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace moxel {

void prefault_for_writing(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only the whole pages inside the block: the pages at its ends may hold other allocations,
    // which populating leaves as they are anyway, but may lie outside any mapping.
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (end <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

}  // namespace moxel
