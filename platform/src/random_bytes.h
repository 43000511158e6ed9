#pragma once
// Random bytes from the operating system, for ids and temporary names.
#include <cstddef>
#include <cstdint>

namespace moxel {

// Fills `size` bytes from the kernel's random source; aborts when it fails, which on Linux it
// only does for a kernel without getrandom (3.17 and later all have it).
void fill_random_bytes(void* out, std::size_t size);

std::uint32_t random_u32();

}  // namespace moxel
