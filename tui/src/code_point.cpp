#include "tui/src/code_point.h"

#include <utf8proc.h>

namespace moxel {

std::optional<char32_t> decode_code_point(std::string_view text, std::size_t at,
                                          std::size_t& length) {
    utf8proc_int32_t point = -1;
    const auto read = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at,
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &point);
    if (read <= 0) {
        length = 1;
        return std::nullopt;
    }
    length = static_cast<std::size_t>(read);
    return static_cast<char32_t>(point);
}

}  // namespace moxel
