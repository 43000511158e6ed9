/*
 * Thin wrappers over glibc's malloc_trim and mallopt tuning calls.
 */
#include "platform/src/free_memory.h"

#include <malloc.h>

namespace moxel {

void return_free_memory() { malloc_trim(0); }

void map_large_blocks_apart() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace moxel
