#pragma once
// Ignore files in git's format (.gitignore, .ignore, .git/info/exclude, the global excludes
// file): comments, "!" negation, "dir/" for directories only, patterns with a "/" anchored to
// the file's folder, "**", escaped "\#", "\!" and trailing "\ ".
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/src/glob.h"

namespace moxel {

enum class IgnoreMatch { none, ignore, whitelist };

class Gitignore {
  public:
    Gitignore() = default;

    // Lines that are not valid globs are skipped, as git does.
    static Gitignore parse(std::string_view text);
    // A file that cannot be read holds no rules.
    static Gitignore read_file(const std::filesystem::path& path);

    // `relative_path` is "/"-separated and relative to the ignore file's folder. The last rule
    // that matches decides.
    IgnoreMatch match(std::string_view relative_path, bool is_dir) const;

    bool empty() const { return rules_.empty(); }

  private:
    struct Rule {
        Glob glob;
        bool negated = false;
        bool dir_only = false;
        bool anchored = false;  // matched against the whole relative path, not the name
    };
    std::vector<Rule> rules_;
};

// The user's global excludes file: core.excludesFile of git's user configuration
// ($XDG_CONFIG_HOME/git/config, then ~/.gitconfig, the later winning), else
// $XDG_CONFIG_HOME/git/ignore (XDG_CONFIG_HOME defaulting to ~/.config).
std::optional<std::filesystem::path> global_gitignore_path();

// core.excludesFile of one git configuration text, as written (quotes removed).
std::optional<std::string> excludes_file_setting(std::string_view config_text);

}  // namespace moxel
