#pragma once
// Ignore files in git's format (.gitignore, .ignore, .git/info/exclude, the global excludes
// file): comments, "!" negation, "dir/" for directories only, patterns with a "/" anchored to
// the file's folder, "**", escaped "\#", "\!" and trailing "\ ".
#include <filesystem>
#include <optional>
#include <string>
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
    // A rule found by looking a text up, sorted by the text and then by the rule's position.
    struct KeyedRule {
        std::string key;
        std::size_t rule;
    };

    void index_rules();
    // The last rule among `keyed` with the text `key` that applies to the entry, if later
    // than `best`.
    void find_keyed(const std::vector<KeyedRule>& keyed, std::string_view key, bool is_dir,
                    std::optional<std::size_t>& best) const;

    std::vector<Rule> rules_;
    // Most rules of real ignore files are a plain name, a plain path or "*.ext": those are looked
    // up, so that a file of a hundred rules costs a few searches per entry, not a hundred globs.
    std::vector<KeyedRule> by_name_;
    std::vector<KeyedRule> by_path_;
    std::vector<KeyedRule> by_extension_;
    std::vector<std::size_t> others_;  // positions of the rules tried one by one, ascending
};

// The user's global excludes file: core.excludesFile of git's user configuration
// ($XDG_CONFIG_HOME/git/config, then ~/.gitconfig, the later winning), else
// $XDG_CONFIG_HOME/git/ignore (XDG_CONFIG_HOME defaulting to ~/.config).
std::optional<std::filesystem::path> global_gitignore_path();

// core.excludesFile of one git configuration text, as written (quotes removed).
std::optional<std::string> excludes_file_setting(std::string_view config_text);

}  // namespace moxel
