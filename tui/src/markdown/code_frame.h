#pragma once
// Code blocks of the markdown renderer: a box the full width, long lines continued on further
// framed lines, each piece highlighted on its own.
#include <cstddef>
#include <string>
#include <vector>

#include "tui/src/markdown/highlight.h"
#include "tui/src/theme.h"

namespace moxel {

// The framed lines of a code block's lines (no line feeds). One trailing empty line is dropped.
std::vector<std::string> render_code_frame(std::vector<std::string> code_lines,
                                           CodeLanguage language, std::size_t width,
                                           const Theme& theme);

}  // namespace moxel
