#pragma once
// Where session files live: <base>/sessions/--<encoded working folder>--/<timestamp>_<id>.jsonl,
// and the UTC timestamps used in file names, headers and entries.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/src/time_format.h"

namespace moxel {

// <base>/sessions
std::filesystem::path sessions_root(const std::filesystem::path& base_dir);

// The folder name of a working folder: leading "/" and "\" removed, every "/", "\" and ":"
// replaced by "-", and "--" on both sides (/home/me/proj gives --home-me-proj--).
std::string encode_cwd_folder_name(const std::filesystem::path& cwd);

// sessions_root(base) / encode_cwd_folder_name(cwd)
std::filesystem::path session_dir_for_cwd(const std::filesystem::path& base_dir,
                                          const std::filesystem::path& cwd);

// folder / "<timestamp with '.' and ':' as '-'>_<id>.jsonl"
std::filesystem::path session_file_name(const std::filesystem::path& folder,
                                        std::string_view timestamp, std::string_view session_id);

// The current UTC time as YYYY-MM-DDTHH:MM:SS.mmmZ (1970-01-01T00:00:00.000Z for a clock before
// the epoch).
std::string now_iso_timestamp();

// The canonical absolute path (links resolved), or the path unchanged when that fails.
std::filesystem::path canonicalize_or_keep(const std::filesystem::path& path);

// Whether two paths name the same place: canonicalized, then compared component by component,
// so repeated or trailing separators and inner "." components do not matter.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The form that same_path compares, for keying many paths without comparing them pairwise.
std::string comparable_path(const std::filesystem::path& path);

// The path as text; invalid UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace moxel
