/*
 * Resolves a path and, if nothing exists there, tries respelled forms of it against the file
 * system in a fixed order. The first hit wins, and without one the caller gets the plain resolved
 * path back.
 */
#include "config/src/read_path.h"

#include <array>

#include "config/src/file_ops.h"
#include "config/src/user_path.h"
#include "platform/src/unicode_normalization.h"
#include "platform/src/utf8.h"

namespace moxel {

std::string curly_apostrophe_variant(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\'')
            out.append("\u2019");
        else
            out.push_back(c);
    }
    return out;
}

namespace {

// Screenshot tools store a narrow no-break space before the AM/PM marker; people type a blank.
std::string screenshot_variant(std::string_view name) {
    const auto is_meridiem_letter = [](char c) {
        return c == 'A' || c == 'a' || c == 'P' || c == 'p';
    };
    std::string out;
    // Each replacement grows the text by two bytes (three for U+202F instead of one), so 8 spare
    // bytes cover four of them.
    out.reserve(name.size() + 8);
    std::size_t i = 0;
    while (i < name.size()) {
        // The bound on i + 3 is checked before any look ahead. In "9.41 AM.png" the blank is
        // followed by "A", "M" and ".", so the blank is swapped and "AM." copied in one step.
        if (name[i] == ' ' && i + 3 < name.size() && name[i + 3] == '.' &&
            (name[i + 2] == 'M' || name[i + 2] == 'm') && is_meridiem_letter(name[i + 1])) {
            out.append("\u202F");
            out.append(name.substr(i + 1, 3));
            i += 4;
            continue;
        }
        out.push_back(name[i]);
        ++i;
    }
    return out;
}

}  // namespace

std::filesystem::path resolve_read_path(const std::filesystem::path& cwd,
                                        std::string_view argument) {
    std::filesystem::path resolved = resolve_user_path(cwd, argument);
    if (path_exists(resolved)) return resolved;
    const std::string& name = resolved.native();
    if (!is_valid_utf8(name)) return resolved;
    std::string decomposed = to_nfd(name);
    const std::array<std::string, 4> variants = {
        screenshot_variant(name),
        decomposed,
        curly_apostrophe_variant(name),
        curly_apostrophe_variant(decomposed),
    };
    for (const std::string& variant : variants) {
        // A variant equal to the name has already failed the existence check above.
        if (variant != name && path_exists(variant)) return std::filesystem::path(variant);
    }
    return resolved;
}

}  // namespace moxel
