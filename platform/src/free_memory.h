#pragma once
// Memory that the program has freed, given back to the system.
namespace moxel {

// Returns to the system the pages that freed memory leaves unused. The allocator keeps freed
// small pieces for reuse; after a large structure of many of them is let go (a long paste's
// lines, a loaded session's parse), the process would otherwise hold their size for good.
void return_free_memory();

// Blocks of a megabyte or more are mapped apart and unmapped when freed, always. The allocator
// would otherwise raise that limit after each such block is freed and serve the next ones (a
// pasted text, its message, the request that carries it) from its heap, which keeps their pages
// after they are freed; a long paste would cost its size several times over for the whole run.
void map_large_blocks_apart();

}  // namespace moxel
