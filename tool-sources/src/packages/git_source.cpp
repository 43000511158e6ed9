/*
 * Splits git source texts into host and path, and uses the split for two things: the cache folder
 * of a clone and the address handed to git. parse_git_source accepts every text without judging
 * it, and package_cache_dir builds a folder even for a text that may not be cloned. The refusals
 * are all in git_clone_address, so code about to run git has to call that first.
 */
#include "tool-sources/src/packages/git_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace moxel {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kUrlPrefixes = {"https://", "http://", "ssh://git@",
                                                          "ssh://", "git://"};

// Gives the text unchanged, with found set to false, when no prefix fits. The comparison is
// case-sensitive.
std::string_view strip_url_prefix(std::string_view text, bool& found) {
    for (const std::string_view prefix : kUrlPrefixes) {
        if (text.starts_with(prefix)) {
            found = true;
            return text.substr(prefix.size());
        }
    }
    found = false;
    return text;
}

// Visits the pieces between slashes, empty ones included: "a//b" gives "a", "" and "b", and an
// empty path gives one empty piece. Callers that mind empty pieces must filter them.
template <class Visit>
void for_each_segment(std::string_view path, Visit visit) {
    while (true) {
        const std::size_t slash = path.find('/');
        visit(path.substr(0, slash));
        if (slash == std::string_view::npos) return;
        path.remove_prefix(slash + 1);
    }
}

bool is_plain_part(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

bool is_host_char(char c, bool shorthand) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '.' || c == '-' || c == '_') return true;
    // URLs and the scp-like form may carry a user name and a port.
    return !shorthand && (c == '@' || c == ':' || c == '[' || c == ']');
}

bool is_valid_host(std::string_view host, bool shorthand) {
    // A leading "-" could be taken for an option, so it is refused although "-" is allowed further
    // on.
    if (host.empty() || host.starts_with('-') || host.starts_with('.')) return false;
    return std::all_of(host.begin(), host.end(),
                       [&](char c) { return is_host_char(c, shorthand); });
}

Result<std::string> refuse(std::string_view text, std::string_view reason) {
    return fail(fmt::format("unsupported git source '{}': {}", text, reason));
}

}  // namespace

GitSource parse_git_source(std::string_view text) {
    GitSource source;
    bool url = false;
    const std::string_view rest = strip_url_prefix(text, url);
    // Splits at the first separator only. Without one, the whole part becomes the host and the
    // path is empty, which git_clone_address refuses later.
    const auto split_at = [&](std::string_view part, char separator) {
        const std::size_t at = part.find(separator);
        source.host = std::string(part.substr(0, at));
        source.path =
            at == std::string_view::npos ? std::string() : std::string(part.substr(at + 1));
    };
    if (url) {
        split_at(rest, '/');
    } else if (text.starts_with("git@")) {
        split_at(text.substr(4), ':');
    } else if (text.substr(0, text.find('/')).find('.') != std::string_view::npos) {
        // Only a dot before the first slash marks a host: "example.org/a/b" names one, while
        // "a/b.c" falls through to the default host.
        split_at(text, '/');
    } else {
        source.host = std::string(kDefaultGitHost);
        source.path = std::string(text);
    }
    while (source.path.ends_with('/')) source.path.pop_back();
    while (source.path.ends_with(".git")) source.path.resize(source.path.size() - 4);
    return source;
}

fs::path git_cache_dir(const fs::path& config_dir) { return config_dir / "git"; }

fs::path package_cache_dir(const fs::path& config_dir, std::string_view git_text) {
    const GitSource source = parse_git_source(git_text);
    fs::path dir = git_cache_dir(config_dir);
    // The scp-like form without a ":" leaves slashes in the host; an absolute part would
    // replace the whole path, so the host is split like the path.
    const auto add_plain = [&](std::string_view segment) {
        if (is_plain_part(segment)) dir /= segment;
    };
    for_each_segment(source.host, add_plain);
    for_each_segment(source.path, add_plain);
    return dir;
}

Result<std::string> git_clone_address(std::string_view text) {
    if (text.empty()) return refuse(text, "empty source");
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // for control characters.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return refuse(text, "blanks and control characters are not allowed");
    }
    // Git reads "helper::address" as a request to run a helper program, so the pair is refused
    // wherever it occurs.
    if (text.find("::") != std::string_view::npos) {
        return refuse(text, "remote helpers are not allowed");
    }
    if (text.starts_with('/') || text.starts_with('.') || text.starts_with('~')) {
        return refuse(text, "local folders are path dependencies");
    }

    bool url = false;
    strip_url_prefix(text, url);
    const bool scp = !url && text.starts_with("git@");
    const std::size_t scheme_end = text.find("://");
    if (!url && scheme_end != std::string_view::npos &&
        text.substr(0, scheme_end).find('/') == std::string_view::npos) {
        return refuse(text, "use an https, http, ssh or git address");
    }

    const GitSource source = parse_git_source(text);
    const bool shorthand = !url && !scp;
    if (source.host.empty()) return refuse(text, "empty host");
    if (!is_valid_host(source.host, shorthand)) return refuse(text, "invalid host");
    if (source.path.empty()) return refuse(text, "empty path");
    bool dot_segment = false;
    // The cache folder leaves such segments out, so "a/../b" would otherwise share the folder of
    // "a/b".
    for_each_segment(source.path, [&](std::string_view segment) {
        dot_segment = dot_segment || segment == "." || segment == "..";
    });
    if (dot_segment) return refuse(text, "'.' and '..' are not allowed in the path");

    if (!shorthand) return std::string(text);
    // This must stay the same test as in parse_git_source; if they differed, the host cloned from
    // would not be the host in the cache folder.
    const bool names_host = text.substr(0, text.find('/')).find('.') != std::string_view::npos;
    if (names_host) return fmt::format("https://{}", text);
    return fmt::format("https://{}/{}", kDefaultGitHost, text);
}

}  // namespace moxel
