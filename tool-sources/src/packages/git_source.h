#pragma once
// Git source texts: where a source's clone lives in the git cache, and which texts may be cloned.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/src/result.h"

namespace moxel {

// The host of a source text that names none, such as owner/repo.
inline constexpr std::string_view kDefaultGitHost = "github.com";

struct GitSource {
    std::string host;
    std::string path;

    bool operator==(const GitSource&) const = default;
};

// The host and the repository path of a source text: an https, http, ssh or git URL, the
// scp-like git@host:path, host/owner/repo (a dot in the first segment) or owner/repo on the
// default host. The path loses trailing "/" and then trailing ".git".
GitSource parse_git_source(std::string_view text);

// The folder "git" of the configuration folder.
std::filesystem::path git_cache_dir(const std::filesystem::path& config_dir);

// The git cache, then the host, then each segment of the path. Empty, "." and ".." parts are
// left out (and a host is split at "/" like the path), so the folder never lies outside the git
// cache.
std::filesystem::path package_cache_dir(const std::filesystem::path& config_dir,
                                        std::string_view git_text);

// The address that git clones for a source text: the text itself for https, http, ssh and git
// URLs and for git@host:path, and an https address for the shorthands host/owner/repo and
// owner/repo. Everything else is refused ("unsupported git source '{}': {}"): remote helpers
// ("::"), file:// and other schemes, local paths (those are path dependencies), an empty host or
// path, a host that is not a plain host name, and "." or ".." in the path.
Result<std::string> git_clone_address(std::string_view text);

}  // namespace moxel
