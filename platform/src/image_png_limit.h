#pragma once
// Between encode_png and the zlib hook of the stb writer: the most compressed bytes the current
// PNG encoding may produce before it is given up.
#include <cstdint>

namespace moxel {

extern thread_local std::uint64_t png_compressed_limit;

}  // namespace moxel
