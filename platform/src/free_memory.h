#pragma once
// Memory that the program has freed, given back to the system.
namespace moxel {

// Returns to the system the pages that freed memory leaves unused. The allocator keeps freed
// small pieces for reuse; after a large structure of many of them is let go (a long paste's
// lines, a loaded session's parse), the process would otherwise hold their size for good.
void return_free_memory();

}  // namespace moxel
