// The one translation unit that compiles the stb image libraries, limited to the formats we read.
// PNG output is compressed by zlib, which is much faster than stb's own compressor and can stop as
// soon as the output passes a limit (see image.h).
#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "platform/src/image_png_limit.h"

namespace {

// stb's compression hook: a buffer from malloc (stb frees it), or null when compression fails or
// the output would pass the calling thread's limit.
unsigned char* zlib_compress(unsigned char* data, int data_length, int* out_length, int level) {
    z_stream stream{};
    (void)level;  // zlib's own default rather than stb's 8: about as small, much faster
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return nullptr;
    const std::uint64_t bound = deflateBound(&stream, static_cast<uLong>(data_length));
    const std::uint64_t room =
        bound < moxel::png_compressed_limit ? bound : moxel::png_compressed_limit;
    auto* out = static_cast<unsigned char*>(std::malloc(room > 0 ? room : 1));
    if (!out) {
        deflateEnd(&stream);
        return nullptr;
    }
    stream.next_in = data;
    stream.avail_in = static_cast<uInt>(data_length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(room);
    const int result = deflate(&stream, Z_FINISH);
    const std::uint64_t written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {  // out of room: past the limit
        std::free(out);
        return nullptr;
    }
    *out_length = static_cast<int>(written);
    return out;
}

// Decoding a large image touches hundreds of megabytes once; asking for huge pages for its big
// buffers saves most of the page faults.
void* decoder_malloc(std::size_t size) {
    void* block = std::malloc(size);
    constexpr std::uintptr_t kHugePage = 2u << 20;
    if (block && size >= 4 * kHugePage) {
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t first = (address + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (address + size) & ~(kHugePage - 1);
        if (last > first)
            (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    return block;
}

}  // namespace

#define STBI_MALLOC(size) decoder_malloc(size)
#define STBI_REALLOC(block, size) std::realloc(block, size)
#define STBI_FREE(block) std::free(block)
#define STBIW_MALLOC(size) decoder_malloc(size)
#define STBIW_REALLOC(block, size) std::realloc(block, size)
#define STBIW_FREE(block) std::free(block)
#define STBIW_ZLIB_COMPRESS zlib_compress
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
