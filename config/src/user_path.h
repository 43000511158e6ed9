#pragma once
// Paths as users and the model write them, and back to text for display.
#include <filesystem>
#include <string>
#include <string_view>

namespace moxel {

// A tool's path argument as a path: one leading "@" is dropped; "~" and "~/..." expand to the
// home folder (left as written when there is none); a relative result is joined to `cwd`, and
// the empty argument is `cwd` itself. Pure text work: nothing is normalised and the file system
// is not consulted.
std::filesystem::path resolve_user_path(const std::filesystem::path& cwd,
                                        std::string_view argument);

// `path` relative to `base` when `base` is a leading part of it, compared component by component
// (repeated "/" and inner "." components do not count), else the whole path; as text, with
// invalid UTF-8 replaced by U+FFFD.
std::string relative_display_path(const std::filesystem::path& base,
                                  const std::filesystem::path& path);

}  // namespace moxel
