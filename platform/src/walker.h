#pragma once
// A parallel directory walk that honours ignore files.
//
// Worker threads take folders from a shared stack, list them and hand every entry that no ignore
// rule excludes to their own visitor. The rules, by precedence: ".ignore" files, then (inside a
// git repository only) ".gitignore" files, the repository's ".git/info/exclude" and the user's
// global excludes file; within each kind the deepest folder's file wins, and within a file the
// last matching line. The ignore files of the folders above the root count as well. Hidden
// names are walked like all others, symbolic links are reported but not followed (except the
// root), and entries that cannot be read are skipped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace moxel {

enum class EntryKind : std::uint8_t { file, directory, symlink, other };

struct WalkEntry {
    // The root as given, then "/" and the path below it ("" below for the root itself); a NUL
    // follows it, so that path.data() can be given as a C string.
    std::string_view path;
    // Where the part below the root begins in `path`.
    std::size_t relative_start = 0;
    std::size_t depth = 0;  // 0 for the root
    // The folder the entry was listed in, open while the visitor runs, and where the entry's
    // name begins in `path`: openat(directory_fd, path.data() + name_start) spares the kernel a
    // walk down the whole path. -1 for the root.
    int directory_fd = -1;
    std::size_t name_start = 0;
    // The entry's own type: a symbolic link is a link. The root is typed by its target.
    EntryKind kind = EntryKind::other;

    std::string_view relative_path() const { return path.substr(relative_start); }
    bool is_directory() const { return kind == EntryKind::directory; }
};

enum class WalkControl { proceed, quit };

// One visitor per worker thread, so a visitor needs no lock for its own state.
using WalkVisitor = std::function<WalkControl(const WalkEntry&)>;

struct WalkOptions {
    // Worker threads; 0 means walker_worker_count().
    std::size_t threads = 0;
    bool honour_ignore_files = true;
};

// Walks `root` and returns when every worker has finished (or a visitor asked to quit).
// `make_visitor` is called once per worker, on the calling thread, before the walk starts.
void walk_parallel(const std::filesystem::path& root, const WalkOptions& options,
                   const std::function<WalkVisitor()>& make_visitor);

}  // namespace moxel
