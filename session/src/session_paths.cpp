/*
 * Works out where a session's file belongs and compares folder paths. A file lies under the
 * sessions folder of base_dir, in a folder named after the working folder, and its own name joins
 * timestamp and session id. For comparison a path is resolved where possible, split into
 * components and joined into a key; same_path compares two such keys.
 */
#include "session/src/session_paths.h"

#include <vector>

#include "platform/src/utf8.h"

namespace moxel {

namespace fs = std::filesystem;

std::string path_text_lossy(const fs::path& path) { return decode_utf8_lossy(path.native()); }

fs::path sessions_root(const fs::path& base_dir) { return base_dir / "sessions"; }

// "/home/a:b" becomes "--home-a-b--". The name cannot be turned back into a path: "/a/b" and
// "/a-b" both give "--a-b--".
std::string encode_cwd_folder_name(const fs::path& cwd) {
    const std::string text = path_text_lossy(cwd);
    std::size_t start = 0;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
    std::string name = "--";
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        name.push_back(c == '/' || c == '\\' || c == ':' ? '-' : c);
    }
    name.append("--");
    return name;
}

fs::path session_dir_for_cwd(const fs::path& base_dir, const fs::path& cwd) {
    return sessions_root(base_dir) / encode_cwd_folder_name(cwd);
}

fs::path session_file_name(const fs::path& folder, std::string_view timestamp,
                           std::string_view session_id) {
    std::string name(timestamp);
    // Only the timestamp is changed: "10:20:30.456" becomes "10-20-30-456", while the id is
    // appended as it is.
    for (char& c : name)
        if (c == '.' || c == ':') c = '-';
    name.push_back('_');
    name.append(session_id);
    name.append(".jsonl");
    return folder / name;
}

std::string now_iso_timestamp() { return iso_timestamp_from_millis(unix_millis_or_zero()); }

fs::path canonicalize_or_keep(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    // A path that cannot be resolved, such as one that does not exist, is still compared by its
    // text.
    return error ? path : canonical;
}

namespace {

// The components of a path: the root, then the names, without empty and inner "." parts (a
// leading "." of a relative path stays).
std::vector<std::string> path_components(const fs::path& path) {
    const std::string& text = path.native();
    std::vector<std::string> parts;
    std::size_t pos = 0;
    if (!text.empty() && text[0] == '/') {
        parts.emplace_back("/");
        pos = 1;
    }
    // "/a//b/." gives "/", "a" and "b". A ".." is kept as a part of its own.
    while (pos <= text.size()) {
        std::size_t next = text.find('/', pos);
        if (next == std::string::npos) next = text.size();
        std::string part = text.substr(pos, next - pos);
        if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(std::move(part));
        pos = next + 1;
    }
    return parts;
}

}  // namespace

std::string comparable_path(const fs::path& path) {
    std::string key;
    for (const auto& part : path_components(canonicalize_or_keep(path))) {
        key += part;
        key += '\0';  // cannot occur in a name, so the join is unambiguous
    }
    return key;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return comparable_path(a) == comparable_path(b);
}

}  // namespace moxel
