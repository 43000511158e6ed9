/*
 * Counts in two stages: with SSE2 on x86-64, blocks of 16 bytes go through per-lane counters, then
 * a plain loop takes the rest, which on other targets is the whole text.
 */
#include "platform/src/count_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace moxel {

std::size_t count_byte(std::string_view text, char byte) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t count = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i wanted = _mm_set1_epi8(byte);
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        // Each compare adds 1 (as -1) to a byte lane; a lane holds at most 255 before it is summed.
        const std::size_t blocks =
            std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t i = 0; i < blocks; ++i, p += 16) {
            // An unaligned load, as the text may start at any address.
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, wanted));
        }
        // Sums each half's eight lanes into its own 64-bit integer, at most 8 * 255 = 2040.
        __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    // For 40 bytes, two blocks leave 8 for this loop.
    for (; p < end; ++p) count += *p == byte;
    return count;
}

}  // namespace moxel
