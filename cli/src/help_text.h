#pragma once
#include <string_view>

namespace moxel {

// The version line that `--version` prints, without its line feed.
inline constexpr std::string_view version_line = "moxel 0.1.0";

// The help text: its first line is the version line, `--help` prints what follows it.
std::string_view help_and_version_text();

// What `--help` prints: the help text without its first line.
std::string_view help_text();

}  // namespace moxel
