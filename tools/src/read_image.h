#pragma once
// The read tool's images: recognising them by their first bytes, and fitting them into what a
// provider accepts inline (at most 2000x2000 pixels, a base64 form below 4.5 MiB).
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/src/tool.h"
#include "ai/src/model_handle.h"

namespace moxel {

// How many bytes of the file's head `sniff_image_type` looks at.
inline constexpr std::size_t kImageSniffBytes = 4100;
// An encoding fits when its base64 form is shorter than this.
inline constexpr std::uint64_t kInlineImageBudget = 4718592;
inline constexpr std::uint32_t kMaxImageSide = 2000;

// "image/jpeg", "image/png", "image/gif" or "image/webp" when the head of a file is one of them;
// an animated PNG counts as no image.
std::optional<std::string_view> sniff_image_type(std::string_view head);

// The result for an image file: the image as it is when it fits, else scaled and re-encoded until
// it does, with a text that describes it; a note instead of the image when the model takes none.
ToolResult read_image(std::string_view bytes, std::string_view mime_type, const ModelHandle& model);

// The result for an image that cannot be decoded or brought under the budget: a text alone.
ToolResult omitted_image(std::string_view mime_type, const ModelHandle& model);

}  // namespace moxel
