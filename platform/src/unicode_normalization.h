#pragma once
// Unicode normalization forms.
#include <string>
#include <string_view>

namespace moxel {

// Canonical decomposition (NFD, Hangul syllables included, no compatibility mappings). Text that
// is not valid UTF-8 is returned unchanged.
std::string to_nfd(std::string_view text);

}  // namespace moxel
