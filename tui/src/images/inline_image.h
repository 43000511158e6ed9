#pragma once
// One image as the single escape text of a terminal image protocol (Kitty graphics or iTerm2
// inline files), the image bytes carried in standard base64. Which protocol a terminal gets and
// how many cells the image takes is the transcript view's choice.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/src/base64.h"

namespace moxel {

enum class ImageProtocol { Kitty, ITerm2, None };

// Raw pixels (rows top to bottom, no padding) or the bytes of a PNG file.
enum class InlineImageFormat { Rgb24, Rgba32, Png };

struct InlineImage {
    std::string data;
    // Pixel sizes, read only for the raw pixel formats.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    InlineImageFormat format = InlineImageFormat::Png;
};

// Placement of a Kitty image.
struct KittyOptions {
    std::optional<std::uint32_t> cols;  // cells to occupy
    std::optional<std::uint32_t> rows;
    std::optional<std::uint32_t> id;  // image id
    bool move_cursor = false;
    // With an image id: placing the image again under the same placement id moves it instead of
    // adding a copy.
    std::optional<std::uint32_t> placement_id;
};

// The escape text for `protocol`: iTerm2 for ITerm2, Kitty otherwise. iTerm2 uses only `cols`.
std::string encode_inline_image(const InlineImage& image, ImageProtocol protocol,
                                const KittyOptions& options);

}  // namespace moxel
