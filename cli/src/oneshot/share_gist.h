#pragma once
// Sharing an exported session page as a secret GitHub gist through the `gh` program, and the
// viewer link built from the gist's address.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace moxel {

struct GistUploaded {
    std::string url;
};
struct GistFailed {
    std::string error;
};
struct GistGhMissing {};

using GistOutcome = std::variant<GistUploaded, GistFailed, GistGhMissing>;

// Runs `gh gist create --public=false --desc "moxel session export" <html_path>` and waits for it.
// Its trimmed stdout is the address; a failure carries its trimmed stderr. Writes nothing itself.
GistOutcome share_session_gist(const std::filesystem::path& html_path);

// "{base}#{last segment of the gist address}" (trailing "/" removed first); none when the base is
// absent or empty or the segment is empty.
std::optional<std::string> share_viewer_link(const std::optional<std::string>& viewer_base,
                                             std::string_view gist_url);

}  // namespace moxel
