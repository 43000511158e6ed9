/*
 * Turns typed path arguments into paths and paths back into short display text, by working on the
 * text alone. For display, both paths are split into components that remember their place in the
 * text; if all of the base's components lead the path, the rest is cut out of the original text.
 */
#include "config/src/user_path.h"

#include <optional>
#include <vector>

#include "platform/src/home_dir.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace fs = std::filesystem;

fs::path resolve_user_path(const fs::path& cwd, std::string_view argument) {
    if (argument.starts_with('@')) argument.remove_prefix(1);
    fs::path expanded;
    if (argument.starts_with("~/")) {
        if (auto home = home_dir())
            expanded = *home / argument.substr(2);  // an absolute rest replaces the home folder
        else
            expanded = fs::path(argument);
    } else if (argument == "~") {
        expanded = home_dir().value_or(fs::path("~"));
    } else {
        // Names like "~bob" also end here: no other user's home is looked up, so the result is
        // cwd/~bob.
        expanded = fs::path(argument);
    }
    if (expanded.empty()) return cwd;
    if (expanded.native().starts_with('/')) return expanded;
    return cwd / expanded;
}

namespace {

// One component of a path and where its text lies. The root is "/"; empty and "." components
// are skipped except a "." that starts a relative path.
struct Component {
    // A view into the text given to components_of, which must outlive the component.
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<Component> components_of(std::string_view path) {
    std::vector<Component> components;
    std::size_t position = 0;
    if (path.starts_with('/')) {
        components.push_back({"/", 0, 1});
        while (position < path.size() && path[position] == '/') ++position;
    }
    // "./a/./b" gives ".", "a", "b", while "/./a" gives "/", "a".
    bool first = components.empty();
    while (position < path.size()) {
        std::size_t next = path.find('/', position);
        if (next == std::string_view::npos) next = path.size();
        const std::string_view part = path.substr(position, next - position);
        if (!part.empty() && (part != "." || first)) components.push_back({part, position, next});
        first = false;
        position = next + 1;
    }
    return components;
}

}  // namespace

std::string relative_display_path(const fs::path& base, const fs::path& path) {
    const std::string_view path_text = path.native();
    const auto base_parts = components_of(base.native());
    const auto path_parts = components_of(path_text);
    bool is_prefix = base_parts.size() <= path_parts.size();
    for (std::size_t i = 0; is_prefix && i < base_parts.size(); ++i)
        is_prefix = base_parts[i].text == path_parts[i].text;
    if (!is_prefix) return decode_utf8_lossy(path_text);
    if (base_parts.size() == path_parts.size()) return {};
    // The slice keeps the inner spelling and drops trailing slashes: base "/a" and path
    // "/a//b/./c/" give "b/./c".
    const std::size_t begin = path_parts[base_parts.size()].begin;
    const std::size_t end = path_parts.back().end;
    return decode_utf8_lossy(path_text.substr(begin, end - begin));
}

}  // namespace moxel
