/*
 * Passes the text to utf8proc with its length, so embedded NUL bytes do not end it, and copies the
 * result.
 */
#include "platform/src/unicode_normalization.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace moxel {

std::string to_nfd(std::string_view text) {
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
    // utf8proc_map allocates with malloc; this frees the buffer on both returns, and free accepts
    // the null left by an error.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    if (length < 0) return std::string(text);
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

}  // namespace moxel
