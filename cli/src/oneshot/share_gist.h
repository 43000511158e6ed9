#pragma once
// Sharing an exported session page as a secret GitHub gist through the `gh` program, and the
// viewer link built from the gist's address.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/src/cancel.h"
#include "platform/src/result.h"

namespace moxel {

struct GistUploaded {
    std::string url;
};
struct GistFailed {
    std::string error;
};
struct GistGhMissing {};

using GistOutcome = std::variant<GistUploaded, GistFailed, GistGhMissing>;

// Runs `gh gist create --public=false --desc "moxel session export" <html_path>` and waits for it,
// two minutes at most; the token (when given) ends it early. Its trimmed stdout is the address; a
// failure carries its trimmed stderr. Writes nothing itself.
GistOutcome share_session_gist(const std::filesystem::path& html_path,
                               const CancelToken* cancel = nullptr);

// "{base}#{last segment of the gist address}" (trailing "/" removed first); none when the base is
// absent or empty or the segment is empty.
std::optional<std::string> share_viewer_link(const std::optional<std::string>& viewer_base,
                                             std::string_view gist_url);

// The default page file: "moxel-session-{short id}.html" in $TMPDIR, else /tmp.
std::string default_share_path(std::string_view short_id);

// Writes the page to a file in a folder that everybody can write to under a name anybody can
// guess: a link planted there is not followed, someone else's file is not written into, and a
// new file is private (0600).
Status write_page_in_shared_folder(const std::filesystem::path& path, std::string_view page);

// MOXEL_SHARE_VIEWER_URL, when set to valid UTF-8.
std::optional<std::string> share_viewer_base();

}  // namespace moxel
