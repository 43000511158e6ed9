#pragma once
// Markdown (CommonMark with GitHub tables and strikethrough) as styled terminal lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/theme.h"

namespace moxel {

// One styled text per terminal line at `width` display columns. Never fails: every input yields
// lines, and an empty text none at all.
std::vector<std::string> render_markdown(std::string_view markdown, std::size_t width,
                                         const Theme& theme);

}  // namespace moxel
