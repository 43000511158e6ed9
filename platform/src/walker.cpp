/*
 * Walks a folder tree on several threads and calls a visitor for each entry that the ignore rules
 * let through. The root is visited first, on the calling thread; then each worker takes folders
 * from a shared stack, lists them, filters and visits their entries, and hands the folders it
 * found back to the stack. The rules form a chain of nodes from a folder up to its ancestors,
 * which is no longer changed once folders refer to it, so threads read it without a lock. The walk
 * ends when the stack is empty and no worker is busy, or when a visitor asks to quit. Symbolic
 * links below the root are visited but not entered.
 */
#include "platform/src/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/fs.h"
#include "platform/src/gitignore.h"
#include "platform/src/unique_fd.h"
#include "platform/src/worker_count.h"

namespace moxel {
namespace {

// The ignore rules that one folder adds. Folders that add nothing share their parent's node.
struct IgnoreDir {
    // Shared ownership keeps the rules of a folder alive while queued folders below it still need
    // them, long after its own listing is done.
    std::shared_ptr<const IgnoreDir> parent;
    // Below the root: the length of this folder's path below the root plus its "/" (0 for the
    // root). Above the root: unused.
    std::size_t prefix_length = 0;
    // Above the root: the root's path relative to this folder, ending in "/".
    std::optional<std::string> root_from_here;
    Gitignore ignore;     // ".ignore"
    Gitignore gitignore;  // ".gitignore"
    Gitignore exclude;    // ".git/info/exclude", for the folder that holds ".git"
    bool has_git = false;
    bool in_repository = false;  // ".git" here or in a folder above
    // Inherited downwards, so that process() can skip matching altogether where no rule exists.
    bool any_rules = false;      // some rule here or above may apply
};

using IgnoreDirPtr = std::shared_ptr<const IgnoreDir>;

// The folder that a ".git" file (a worktree or submodule) points to.
std::optional<std::filesystem::path> git_dir_from_file(const std::filesystem::path& dot_git) {
    auto text = read_file_if_exists(dot_git);
    if (!text || !*text) return std::nullopt;
    std::string_view content = **text;
    if (!content.starts_with("gitdir:")) return std::nullopt;
    content.remove_prefix(7);
    while (!content.empty() && (content.front() == ' ' || content.front() == '\t'))
        content.remove_prefix(1);
    while (!content.empty() &&
           (content.back() == '\n' || content.back() == '\r' || content.back() == ' ')) {
        // The line end that closes the file would otherwise become part of the path.
        content.remove_suffix(1);
    }
    if (content.empty()) return std::nullopt;
    std::filesystem::path dir(content);
    // A relative target counts from the folder that holds the ".git" file: "gitdir: ../x" in
    // /r/b/.git gives /r/b/../x.
    return dir.is_absolute() ? dir : dot_git.parent_path() / dir;
}

Gitignore read_exclude(const std::filesystem::path& folder, bool git_is_directory) {
    std::filesystem::path dot_git = folder / ".git";
    if (git_is_directory) return Gitignore::read_file(dot_git / "info" / "exclude");
    auto git_dir = git_dir_from_file(dot_git);
    return git_dir ? Gitignore::read_file(*git_dir / "info" / "exclude") : Gitignore();
}

// Which special names a folder holds. Below the root they are noticed while the folder is listed,
// so a folder without them costs no extra system call.
struct FolderMarks {
    bool ignore = false;
    bool gitignore = false;
    bool git = false;
    bool git_is_directory = false;
};

// The state of one walk. The root, the options and the global rules are set before the threads
// start and only read afterwards, so they need no lock.
class Walk {
  public:
    Walk(std::string root, const WalkOptions& options) : root_(std::move(root)), options_(options) {
        // Where the part below the root starts in a path: 3 for the root "/r", so that "/r/a/b"
        // gives "a/b", and 1 for "/", which brings its own slash.
        root_prefix_ = root_.ends_with('/') ? root_.size() : root_.size() + 1;
    }

    void run(const std::function<WalkVisitor()>& make_visitor) {
        struct stat info;
        // stat follows links, so a root that is a link to a folder is walked. A root that cannot
        // be examined ends the walk before a visitor is made.
        if (::stat(root_.c_str(), &info) != 0) return;
        std::size_t workers = options_.threads ? options_.threads : walker_worker_count();
        std::vector<WalkVisitor> visitors;
        // The vector is filled before the threads start, since they hold references to its
        // elements and growth would move them.
        for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i)
            visitors.push_back(make_visitor());

        WalkEntry root_entry;
        root_entry.path = root_;
        root_entry.relative_start = root_.size();
        root_entry.kind = S_ISDIR(info.st_mode)   ? EntryKind::directory
                          : S_ISREG(info.st_mode) ? EntryKind::file
                                                  : EntryKind::other;
        if (visitors[0](root_entry) == WalkControl::quit) return;
        if (!S_ISDIR(info.st_mode)) return;

        IgnoreDirPtr above;
        if (options_.honour_ignore_files) {
            global_ = Gitignore::read_file(global_gitignore_path().value_or(""));
            above = ignore_dirs_above_root();
        }
        // The root must be on the stack before a worker starts: an empty stack with no one busy
        // means that the walk is over.
        stack_.push_back(DirWork{root_, 0, std::move(above)});

        // Declared after `visitors`, so on return the threads are joined before the visitors they
        // use are destroyed.
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < visitors.size(); ++i) {
            threads.emplace_back([this, &visitor = visitors[i]] { work(visitor); });
        }
        // The calling thread is the first worker; with four visitors three threads are started.
        work(visitors[0]);
    }

  private:
    struct DirWork {
        std::string path;
        std::size_t depth = 0;
        IgnoreDirPtr parent;  // the rules in force where this folder was found
    };

    // Names are kept as offsets because `names` may move its buffer as it grows.
    struct Listed {
        std::size_t name_offset;
        std::size_t name_length;
        EntryKind kind;
    };

    // Per-thread buffers, kept for the whole walk.
    struct Scratch {
        std::vector<char> dents = std::vector<char>(64 * 1024);
        std::string names;
        std::vector<Listed> entries;
        std::string path;
        std::string joined;  // relative paths for folders above the root
        std::vector<DirWork> found;
    };

    // Nodes for the folders above the root that hold ignore files or ".git", outermost first.
    IgnoreDirPtr ignore_dirs_above_root() {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(root_, error).lexically_normal();
        if (error) return nullptr;
        // A root written with a final slash has an empty file name; dropping it makes
        // parent_path() below give the real parent, /a for "/a/b/".
        if (!absolute.has_filename()) absolute = absolute.parent_path();
        std::vector<std::filesystem::path> ancestors;
        for (auto folder = absolute.parent_path();; folder = folder.parent_path()) {
            ancestors.push_back(folder);
            // The file system root is its own parent, which ends the climb.
            if (folder == folder.parent_path()) break;
        }
        IgnoreDirPtr node;
        // Outermost first, because make_node() takes over the repository and rule flags of a
        // parent that must be complete.
        for (auto folder = ancestors.rbegin(); folder != ancestors.rend(); ++folder) {
            FolderMarks marks;
            struct stat info;
            marks.ignore = ::lstat((*folder / ".ignore").c_str(), &info) == 0;
            marks.gitignore = ::lstat((*folder / ".gitignore").c_str(), &info) == 0;
            marks.git = ::lstat((*folder / ".git").c_str(), &info) == 0;
            // `info` still holds the answer for ".git" here, so that lstat call has to stay the
            // last of the three.
            marks.git_is_directory = marks.git && S_ISDIR(info.st_mode);
            if (!marks.ignore && !marks.gitignore && !marks.git) continue;
            auto created = make_node(node, *folder, marks);
            // For the root /r/a/b and the folder /r this is "a/b/", so the entry "c" is matched as
            // "a/b/c" against the rules of /r.
            std::string from_here = absolute.lexically_relative(*folder).string();
            from_here.push_back('/');
            created->root_from_here = std::move(from_here);
            node = std::move(created);
        }
        return node;
    }

    // Returns a node that can still be changed, so the caller can set its prefix_length or
    // root_from_here before sharing it as const.
    std::shared_ptr<IgnoreDir> make_node(const IgnoreDirPtr& parent,
                                         const std::filesystem::path& folder,
                                         const FolderMarks& marks) {
        auto node = std::make_shared<IgnoreDir>();
        node->parent = parent;
        node->has_git = marks.git;
        node->in_repository = marks.git || (parent && parent->in_repository);
        if (marks.ignore) node->ignore = Gitignore::read_file(folder / ".ignore");
        // A ".gitignore" outside a repository has no effect, so in_repository must be known by
        // now.
        if (marks.gitignore && node->in_repository)
            node->gitignore = Gitignore::read_file(folder / ".gitignore");
        if (marks.git) node->exclude = read_exclude(folder, marks.git_is_directory);
        // The exclude file and the global rules are matched at the folder that holds ".git", so
        // they count as rules only for such a node and those below it.
        bool repository_rules = node->has_git && (!node->exclude.empty() || !global_.empty());
        node->any_rules = (parent && parent->any_rules) || !node->ignore.empty() ||
                          !node->gitignore.empty() || repository_rules;
        return node;
    }

    // The path of an entry relative to the folder of `node`.
    std::string_view relative_to(const IgnoreDir& node, std::string_view below_root,
                                 std::string& joined) const {
        // For the folder "src" the prefix length is 4, and "src/a.c" becomes "a.c".
        if (!node.root_from_here) return below_root.substr(node.prefix_length);
        // The view returned points into `joined` and lasts until the next call with the same
        // buffer.
        joined.assign(*node.root_from_here);
        joined.append(below_root);
        return joined;
    }

    // Climbs from the innermost folder outwards and keeps the first decision of each kind of rule,
    // so a deeper file overrides a higher one. The kinds are ranked only after the climb, because
    // a ".ignore" far above still beats a ".gitignore" close by.
    bool is_ignored(const IgnoreDir* node, std::string_view below_root, bool is_dir,
                    std::string& joined) const {
        IgnoreMatch by_ignore = IgnoreMatch::none, by_gitignore = IgnoreMatch::none;
        IgnoreMatch by_exclude = IgnoreMatch::none, by_global = IgnoreMatch::none;
        bool passed_repository_root = false;
        for (; node; node = node->parent.get()) {
            if (by_ignore == IgnoreMatch::none && !node->ignore.empty()) {
                by_ignore = node->ignore.match(relative_to(*node, below_root, joined), is_dir);
            }
            // Beyond the nearest folder with ".git" an outer repository has no say, but the climb
            // goes on for ".ignore" files.
            if (!node->in_repository || passed_repository_root) continue;
            if (by_gitignore == IgnoreMatch::none && !node->gitignore.empty()) {
                by_gitignore =
                    node->gitignore.match(relative_to(*node, below_root, joined), is_dir);
            }
            if (node->has_git) {
                if (!node->exclude.empty())
                    by_exclude =
                        node->exclude.match(relative_to(*node, below_root, joined), is_dir);
                if (!global_.empty())
                    by_global = global_.match(relative_to(*node, below_root, joined), is_dir);
                // Set after this folder's own rules were matched, as they still belong to the
                // repository.
                passed_repository_root = true;
            }
        }
        for (IgnoreMatch decision : {by_ignore, by_gitignore, by_exclude, by_global}) {
            // The first kind with a decision settles it: if ".ignore" decides to keep an entry, a
            // ".gitignore" that ignores it is not consulted.
            if (decision != IgnoreMatch::none) return decision == IgnoreMatch::ignore;
        }
        return false;
    }

    // Reads the names of one folder; an invalid descriptor when it cannot be opened, else the
    // folder's, kept open while its entries are visited.
    UniqueFd list(const std::string& path, Scratch& scratch, FolderMarks& marks) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return fd;
        scratch.names.clear();
        scratch.entries.clear();
        while (true) {
            long got =
                ::syscall(SYS_getdents64, fd.get(), scratch.dents.data(), scratch.dents.size());
            if (got <= 0) break;  // end of the folder, or an error that ends its listing
            for (long offset = 0; offset < got;) {
                // Follows the record layout that the kernel writes for getdents64: the name runs
                // on past the declared array up to its NUL, and d_reclen leads to the next record.
                struct Dirent64 {
                    ino64_t d_ino;
                    off64_t d_off;
                    unsigned short d_reclen;
                    unsigned char d_type;
                    char d_name[1];
                };
                const auto* dent = reinterpret_cast<const Dirent64*>(scratch.dents.data() + offset);
                // Moved on before the "." and ".." entries are skipped, or the loop would stay on
                // them for good.
                offset += dent->d_reclen;
                const char* name = dent->d_name;
                std::size_t length = std::strlen(name);
                if ((length == 1 && name[0] == '.') ||
                    (length == 2 && name[0] == '.' && name[1] == '.'))
                    continue;
                EntryKind kind = kind_of(dent->d_type, fd.get(), name);
                if (name[0] == '.') {
                    std::string_view n(name, length);
                    if (n == ".ignore") marks.ignore = true;
                    if (n == ".gitignore") marks.gitignore = true;
                    if (n == ".git") {
                        marks.git = true;
                        marks.git_is_directory = kind == EntryKind::directory;
                    }
                }
                // Entries are collected first and visited later, because an ignore file may be
                // listed after names that its rules cover.
                scratch.entries.push_back({scratch.names.size(), length, kind});
                scratch.names.append(name, length);
            }
        }
        return fd;
    }

    static EntryKind kind_of(unsigned char type, int folder_fd, const char* name) {
        switch (type) {
            case DT_REG:
                return EntryKind::file;
            case DT_DIR:
                return EntryKind::directory;
            case DT_LNK:
                return EntryKind::symlink;
            // Some file systems do not report a type; only then is a further system call spent on
            // the entry.
            case DT_UNKNOWN:
                break;
            default:
                return EntryKind::other;
        }
        struct stat info;
        // Not following links gives a link the same kind here as DT_LNK does above. An entry that
        // has vanished since the listing counts as other.
        if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
        if (S_ISREG(info.st_mode)) return EntryKind::file;
        if (S_ISDIR(info.st_mode)) return EntryKind::directory;
        if (S_ISLNK(info.st_mode)) return EntryKind::symlink;
        return EntryKind::other;
    }

    // Lists one folder and visits its entries; the folders found go to `scratch.found`.
    void process(const DirWork& work, Scratch& scratch, WalkVisitor& visit) {
        FolderMarks marks;
        UniqueFd folder = list(work.path, scratch, marks);
        // A folder that cannot be opened has already been visited as an entry of its parent; its
        // contents are passed over silently.
        if (!folder) return;

        IgnoreDirPtr node = work.parent;
        if (options_.honour_ignore_files && (marks.ignore || marks.gitignore || marks.git)) {
            auto created = make_node(work.parent, work.path, marks);
            // With the root "/r", root_prefix_ is 3 and "/r/src" has 6 characters, which gives 4,
            // the length of "src/".
            created->prefix_length = work.depth == 0 ? 0 : work.path.size() - root_prefix_ + 1;
            node = std::move(created);
        }
        const bool check_rules = node && node->any_rules;

        scratch.path.assign(work.path);
        if (!scratch.path.ends_with('/')) scratch.path.push_back('/');
        const std::size_t base = scratch.path.size();
        WalkEntry entry;
        entry.relative_start = std::min(root_prefix_, base);
        entry.depth = work.depth + 1;
        // Open only until this function returns, so a visitor must not keep the descriptor for
        // later.
        entry.directory_fd = folder.get();
        entry.name_start = base;
        for (const Listed& listed : scratch.entries) {
            // Relaxed order is enough, as the flag guards no other data; seeing it late costs a
            // few more visits at most.
            if (quit_.load(std::memory_order_relaxed)) return;
            scratch.path.resize(base);
            scratch.path.append(scratch.names, listed.name_offset, listed.name_length);
            std::string_view below_root =
                std::string_view(scratch.path).substr(entry.relative_start);
            bool is_dir = listed.kind == EntryKind::directory;
            // An ignored folder is not queued either, so its whole subtree is skipped and no rule
            // inside it can bring anything back.
            if (check_rules && is_ignored(node.get(), below_root, is_dir, scratch.joined)) continue;
            entry.path = scratch.path;
            entry.kind = listed.kind;
            if (visit(entry) == WalkControl::quit) {
                stop();
                return;
            }
            // Queued after its own visit, so a folder is reported before its contents even when
            // another thread takes it. It carries the rules in force here.
            if (is_dir) scratch.found.push_back(DirWork{scratch.path, work.depth + 1, node});
        }
    }

    void stop() {
        // With the lock held, the flag cannot change between a worker's check and its going to
        // sleep, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        quit_ = true;
        ready_.notify_all();
    }

    // Runs until the walk is over. A worker counts as busy from taking a folder off the stack
    // until it finishes one that yields no further folder to go on with.
    void work(WalkVisitor& visit) {
        Scratch scratch;
        std::optional<DirWork> next;
        while (true) {
            if (!next) {
                std::unique_lock lock(mutex_);
                // An empty stack alone is no reason to leave: a busy worker may still add folders
                // to it.
                ready_.wait(lock, [&] { return quit_ || !stack_.empty() || busy_ == 0; });
                if (quit_ || stack_.empty()) return;
                // Taking the newest folder goes deep before wide, which tends to keep the stack
                // short.
                next = std::move(stack_.back());
                stack_.pop_back();
                ++busy_;
            }
            DirWork work = std::move(*next);
            // A moved-from optional still holds a value, so without the reset the next round would
            // process an empty folder path.
            next.reset();
            scratch.found.clear();
            process(work, scratch, visit);

            std::lock_guard lock(mutex_);
            // busy_ stays as it is on this branch, since the worker moves straight on to the
            // folder it keeps. Of three found, one is kept and two are pushed, which wakes the
            // waiting workers.
            if (!scratch.found.empty() && !quit_) {
                // Go on with one of the new folders here; the others are for whoever is free.
                next = std::move(scratch.found.back());
                scratch.found.pop_back();
                for (auto& found : scratch.found) stack_.push_back(std::move(found));
                if (scratch.found.size() == 1) ready_.notify_one();
                if (scratch.found.size() > 1) ready_.notify_all();
            } else {
                --busy_;
                // The last busy worker wakes the sleepers so that they find the stack empty and
                // return; otherwise joining them would never finish.
                if (busy_ == 0) ready_.notify_all();
            }
        }
    }

    std::string root_;
    std::size_t root_prefix_ = 0;
    WalkOptions options_;
    Gitignore global_;

    std::mutex mutex_;  // guards the stack of folders to list and the busy count
    std::condition_variable ready_;
    std::vector<DirWork> stack_;
    std::size_t busy_ = 0;
    // Atomic because process() reads it without the mutex between visits.
    std::atomic<bool> quit_ = false;
};

}  // namespace

void walk_parallel(const std::filesystem::path& root, const WalkOptions& options,
                   const std::function<WalkVisitor()>& make_visitor) {
    std::string text = root.string();
    // An empty root means the current folder, whose entries then have paths such as "./a".
    if (text.empty()) text.push_back('.');
    Walk(std::move(text), options).run(make_visitor);
}

}  // namespace moxel
