/*
 * Substring search that filters start positions by the needle's first and last byte and confirms
 * the survivors with memcmp. Empty and one-byte needles return early, so the code after them can
 * rely on at least two bytes. With SSE2 on x86-64 the wide loop takes sixteen starts per step, and
 * the byte loop finishes the rest.
 */
#include "platform/src/find_text.h"

#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace moxel {

std::size_t find_text(std::string_view text, std::string_view needle) {
    const std::size_t n = needle.size();
    if (n == 0) return 0;
    if (n > text.size()) return std::string_view::npos;
    const char* const data = text.data();
    if (n == 1) {
        const void* at = std::memchr(data, needle[0], text.size());
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - data)
                  : std::string_view::npos;
    }
    const char first = needle.front();
    const char last = needle.back();
    const std::size_t last_start = text.size() - n;  // the last position a match can start at
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // Positions whose first and last bytes both fit are compared in full.
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i lasts = _mm_set1_epi8(last);
    // Both loads stay inside `text`, as the block's last start, i + 15, is at most last_start.
    // With 20 bytes and a needle of 3, last_start is 17: one block covers 0 to 15, the byte loop
    // 16 and 17.
    for (; i + 16 <= last_start + 1; i += 16) {
        const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(at_first, firsts), _mm_cmpeq_epi8(at_last, lasts))));
        // The lowest set bit is the earliest start, so the first confirmed one is the answer.
        while (mask != 0) {
            const std::size_t start = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(data + start + 1, needle.data() + 1, n - 2) == 0) return start;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= last_start; ++i) {
        if (data[i] == first && data[i + n - 1] == last &&
            std::memcmp(data + i + 1, needle.data() + 1, n - 2) == 0)
            return i;
    }
    return std::string_view::npos;
}

}  // namespace moxel
