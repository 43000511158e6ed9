/*
 * Turns ignore files into rules and finds the rule that decides for a path. Parsing keeps the
 * rules in file order, then indexes them by name, path or extension; a rule's position is its
 * rank. Matching does the lookups first and then tries the remaining globs from the end, with
 * `best` carrying the highest position found so far. The rest reads git's configuration to locate
 * the global excludes file.
 */
#include "platform/src/gitignore.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/src/fs.h"
#include "platform/src/home_dir.h"

namespace moxel {
namespace {

std::string_view trim_ascii(std::string_view text) {
    // The cast matters: isspace is undefined for negative values, which a plain char above 0x7F
    // can give.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Drops the blanks at the end of a rule, except one escaped by a backslash. A backslash escapes
// the character after it: in foo\\<blank> the blank follows an escaped backslash, so it goes.
std::string_view trim_trailing_blanks(std::string_view line) {
    std::size_t kept = line.size();
    bool in_trailing_blanks = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!in_trailing_blanks) kept = i;
            in_trailing_blanks = true;
            continue;
        }
        if (line[i] == '\\') ++i;  // the escaped character, whatever it is, is kept
        in_trailing_blanks = false;
    }
    return in_trailing_blanks ? line.substr(0, kept) : line;
}

}  // namespace

Gitignore Gitignore::parse(std::string_view text) {
    Gitignore gitignore;
    // Editors on some systems start the file with a UTF-8 byte-order mark; git skips it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        // Comes before the test for a final "/", so that "build/" followed by a blank is still a
        // rule for directories only.
        line = trim_trailing_blanks(line);
        Rule rule;
        // The marks are peeled from the outside in: "!/build/" becomes negated, dir_only and
        // anchored, with the glob "build".
        if (line.starts_with('!')) {
            rule.negated = true;
            line.remove_prefix(1);
        }
        if (line.ends_with('/')) {
            rule.dir_only = true;
            line.remove_suffix(1);
        }
        // The final "/" is gone by now, so "build/" still matches by name at every depth, while
        // "/build" and "a/build" are tied to the folder.
        if (line.find('/') != std::string_view::npos) {
            rule.anchored = true;
            if (line.starts_with('/')) line.remove_prefix(1);
        }
        // Lines such as "/" or "!" have nothing left to match.
        if (line.empty()) continue;
        auto glob = Glob::compile(line, {.literal_separator = true, .backslash_escape = true});
        if (!glob) continue;
        rule.glob = std::move(*glob);
        gitignore.rules_.push_back(std::move(rule));
    }
    // Must follow the last push_back, since the index covers the rules present at this moment and
    // refers to them by position.
    gitignore.index_rules();
    return gitignore;
}

void Gitignore::index_rules() {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        if (auto exact = rule.glob.exact_text()) {
            (rule.anchored ? by_path_ : by_name_).push_back({std::string(*exact), i});
        } else if (auto extension = rule.glob.name_extension(); extension && !rule.anchored) {
            by_extension_.push_back({std::string(*extension), i});
        } else {
            others_.push_back(i);
        }
    }
    // Within equal keys the rules are in file order, so the end of a run is the latest rule.
    for (auto* keyed : {&by_name_, &by_path_, &by_extension_}) {
        std::sort(keyed->begin(), keyed->end(), [](const KeyedRule& a, const KeyedRule& b) {
            return a.key != b.key ? a.key < b.key : a.rule < b.rule;
        });
    }
}

void Gitignore::find_keyed(const std::vector<KeyedRule>& keyed, std::string_view key, bool is_dir,
                           std::optional<std::size_t>& best) const {
    if (keyed.empty()) return;
    auto first =
        std::lower_bound(keyed.begin(), keyed.end(), key,
                         [](const KeyedRule& k, std::string_view text) { return k.key < text; });
    auto last = first;
    while (last != keyed.end() && last->key == key) ++last;
    // Walks back from the latest rule with this key. A directory-only rule is passed over for a
    // file, so an earlier rule with the same key can still apply; once positions fall below
    // `best`, nothing here can win.
    while (last != first) {
        --last;
        if (best && last->rule < *best) return;
        if (rules_[last->rule].dir_only && !is_dir) continue;
        best = last->rule;
        return;
    }
}

Gitignore Gitignore::read_file(const std::filesystem::path& path) {
    auto text = read_file_if_exists(path);
    // A read error and a missing file both give an empty rule set.
    if (!text || !*text) return {};
    return parse(**text);
}

IgnoreMatch Gitignore::match(std::string_view relative_path, bool is_dir) const {
    auto slash = relative_path.rfind('/');
    std::string_view name =
        slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    // The last rule that matches decides: the latest of those looked up, or a later one tried.
    std::optional<std::size_t> best;
    // The lookups come before the loop over others_ because a high `best` lets that loop stop
    // early.
    find_keyed(by_name_, name, is_dir, best);
    find_keyed(by_path_, relative_path, is_dir, best);
    // Only the text after the last dot is looked up: "a.tar.gz" asks for "gz". That is why keys in
    // by_extension_ hold no dot.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos)
        find_keyed(by_extension_, name.substr(dot + 1), is_dir, best);
    // others_ is ascending, so going backwards the first hit is the latest, and the loop ends as
    // soon as the positions drop below `best`.
    for (auto i = others_.rbegin(); i != others_.rend() && (!best || *i > *best); ++i) {
        const Rule& rule = rules_[*i];
        if (rule.dir_only && !is_dir) continue;
        if (rule.glob.matches(rule.anchored ? relative_path : name)) {
            best = *i;
            break;
        }
    }
    if (!best) return IgnoreMatch::none;
    return rules_[*best].negated ? IgnoreMatch::whitelist : IgnoreMatch::ignore;
}

std::optional<std::string> excludes_file_setting(std::string_view config_text) {
    // Overwritten by each later setting, so the last one in the text wins.
    std::optional<std::string> found;
    bool in_core = false;
    while (!config_text.empty()) {
        auto newline = config_text.find('\n');
        std::string_view line = trim_ascii(config_text.substr(0, newline));
        config_text.remove_prefix(newline == std::string_view::npos ? config_text.size()
                                                                    : newline + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            auto close = line.find(']');
            // For "[core]" the bracket is at 5, so four characters are taken. A header with a
            // subsection differs from "core" and switches in_core off.
            std::string_view section = trim_ascii(
                line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            in_core = equals_ignoring_case(section, "core");
            if (close == std::string_view::npos) continue;
            line = trim_ascii(line.substr(close + 1));  // "[core] excludesFile = x" on one line
            if (line.empty()) continue;
        }
        if (!in_core) continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equals_ignoring_case(trim_ascii(line.substr(0, equals)), "excludesfile")) continue;
        std::string_view value = trim_ascii(line.substr(equals + 1));
        // The size check keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        found = std::string(value);
    }
    return found;
}

std::optional<std::filesystem::path> global_gitignore_path() {
    auto home = home_dir();
    std::optional<std::filesystem::path> xdg;
    if (auto value = non_empty_env("XDG_CONFIG_HOME")) {
        xdg = std::filesystem::path(*value);
    } else if (home) {
        xdg = *home / ".config";
    }
    std::optional<std::string> setting;
    // Replaces `setting` only when the file has one, so a later file without it leaves the earlier
    // value standing.
    auto consider = [&](const std::filesystem::path& config) {
        auto text = read_file_if_exists(config);
        if (!text || !*text) return;
        if (auto value = excludes_file_setting(**text)) setting = std::move(value);
    };
    if (xdg) consider(*xdg / "git" / "config");
    if (home) consider(*home / ".gitconfig");

    if (setting && !setting->empty()) {
        // "~/x" becomes "x" under the home folder; with no home known there is no path to give,
        // and the default is not tried.
        if (setting->starts_with("~/")) {
            if (!home) return std::nullopt;
            return *home / setting->substr(2);
        }
        return std::filesystem::path(*setting);
    }
    if (xdg) return *xdg / "git" / "ignore";
    return std::nullopt;
}

}  // namespace moxel
