#pragma once
// The JSON documents of the built-in themes, embedded at build time from tui/themes/.
#include <optional>
#include <string_view>

namespace moxel {

// The document of the built-in theme `name` ("dark" or "light").
std::optional<std::string_view> builtin_theme_document(std::string_view name);

}  // namespace moxel
