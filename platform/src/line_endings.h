#pragma once
// Line endings made LF, for text from outside (files on disk, terminal pastes) that may carry
// CR LF or lone CR.
#include <string>
#include <string_view>

namespace moxel {

// Every CR LF pair and then every remaining CR turned into LF.
std::string normalize_line_endings(std::string_view text);

}  // namespace moxel
