#pragma once
// Images made on the fly for tests: pixel patterns, PNG chunks, a tiny GIF, an animated WebP.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/src/image.h"

namespace moxel::testing {

// Every pixel the same colour.
Image solid_image(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t rgba);
// Smooth colour ramps: compresses well.
Image gradient_image(std::uint32_t width, std::uint32_t height);
// Random pixels: compresses badly, like a photograph at its worst.
Image noise_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// One PNG chunk: length, type, data, CRC.
std::string png_chunk(std::string_view type, std::string_view data);
// A PNG signature and an IHDR chunk for 8-bit RGBA of that size, nothing else.
std::string png_signature_and_header(std::uint32_t width, std::uint32_t height);
// `png` with `chunk` inserted before its IEND chunk.
std::string insert_before_png_end(std::string png, std::string_view chunk);

// A 1x1 GIF whose pixel is pure red.
std::string red_pixel_gif();
// A lossless WebP animation of two frames, the first red and the second blue.
std::string two_frame_webp(std::uint32_t width, std::uint32_t height);

}  // namespace moxel::testing
