#pragma once
// Maps the pages of a large block that is about to be filled in one call instead of one fault a
// page: a long session's entry table is tens of megabytes, and each fault is a trip into the
// kernel (a costly one on a virtual machine).
#include <cstddef>

namespace moxel {

// Best effort: nothing happens where the kernel cannot do it.
void prefault_for_writing(void* start, std::size_t bytes);

}  // namespace moxel
