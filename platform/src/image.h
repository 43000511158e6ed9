#pragma once
// Raster images: reading the size from the header, decoding PNG, JPEG, GIF (first frame) and
// WebP (first frame of an animation), scaling with a Lanczos-3 filter, and encoding as PNG or
// baseline JPEG. Decoding refuses images whose pixels would not fit the allocation limit before
// any pixel buffer is allocated.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/src/result.h"

namespace moxel {

// The most that one decoded image may take: 8-bit RGBA at this size or below.
inline constexpr std::uint64_t kImageAllocationLimit = 512ull * 1024 * 1024;

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size an encoded image declares in its header, without decoding any pixels.
Result<ImageSize> read_image_size(std::string_view bytes);

// Whether an image of this size can be decoded within kImageAllocationLimit (as 8-bit RGBA).
bool fits_allocation_limit(ImageSize size);

// The pixels of a library (stb, libwebp) or of our own, released by the right function.
class PixelBuffer {
  public:
    PixelBuffer() = default;
    static PixelBuffer allocate(std::size_t size);
    static PixelBuffer adopt(std::uint8_t* data, std::size_t size, void (*release)(void*));

    std::uint8_t* data() { return adopted_ ? adopted_.get() : owned_.get(); }
    const std::uint8_t* data() const { return adopted_ ? adopted_.get() : owned_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<std::uint8_t[]> owned_;
    std::unique_ptr<std::uint8_t, void (*)(void*)> adopted_{nullptr, nullptr};
    std::size_t size_ = 0;
};

// 8-bit pixels, rows top to bottom without padding; `channels` is 3 (RGB) or 4 (RGBA).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 4;
    PixelBuffer pixels;
};

// Decodes PNG, JPEG, GIF or WebP, recognised by content. JPEG and WebP without alpha give RGB,
// everything else RGBA.
Result<Image> decode_image(std::string_view bytes);

// The image scaled to `width` x `height` with the Lanczos-3 filter (sinc(x) sinc(x/3), its support
// widened by the scale factor when shrinking), as RGBA; at its own size the pixels are copied.
Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height);

// PNG with the library's default settings (compression level 8), the pixels' own channels. An
// encoding that would be larger than `max_size` bytes fails, stopping early.
Result<std::string> encode_png(const Image& image, std::uint64_t max_size = UINT64_MAX);
// Baseline JPEG at `quality` (1-100); an alpha channel is ignored.
Result<std::string> encode_jpeg(const Image& image, int quality);

}  // namespace moxel
