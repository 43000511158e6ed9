#include "tools/src/mutation_queue.h"

#include <sys/stat.h>

#include <system_error>

#include "config/src/user_path.h"

namespace moxel {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> MutationQueue::lock_mutation_registry() const {
    return std::unique_lock(entries_mutex_);
}

std::shared_ptr<FifoMutex> MutationQueue::acquire(const std::string& key) {
    auto guard = lock_mutation_registry();
    auto& entry = entries_[key];
    if (!entry) entry = std::make_shared<FifoMutex>();
    return entry;
}

void MutationQueue::release(const std::string& key, std::shared_ptr<FifoMutex> lock) {
    auto guard = lock_mutation_registry();
    const auto it = entries_.find(key);
    // Shares are only copied under this lock, so the count cannot grow behind our back: two
    // means the registry and this caller, nobody else waiting.
    if (it != entries_.end() && it->second == lock && lock.use_count() == 2) entries_.erase(it);
    lock.reset();
}

std::size_t MutationQueue::size() const {
    auto guard = lock_mutation_registry();
    return entries_.size();
}

std::uint64_t MutationQueue::queued(const std::string& key) const {
    auto guard = lock_mutation_registry();
    const auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second->queued();
}

MutationQueue& mutation_registry() {
    // Never destroyed: calls may still run on other threads while the process exits.
    union Holder {
        MutationQueue queue;
        Holder() : queue() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.queue;
}

std::string mutation_lock_key(const fs::path& path) {
    std::error_code error;
    fs::path followed = path;
    // A link to a file that does not exist yet names its target: follow it by hand, since the
    // canonical form of a dangling link stops at the link.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(followed.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        fs::path target = fs::read_symlink(followed, error);
        if (error) break;
        followed = target.is_absolute() ? target : followed.parent_path() / target;
    }
    fs::path key = fs::weakly_canonical(followed, error);
    if (error) return path.string();
    return key.string();
}

std::optional<std::string> path_argument_key(const fs::path& cwd, const Json& arguments) {
    const Json* path = arguments.is_object() ? json_member(arguments, "path") : nullptr;
    if (!path || !path->is_string()) return std::nullopt;
    return mutation_lock_key(resolve_user_path(cwd, path->get_ref<const std::string&>()));
}

FileLock::FileLock(const fs::path& path)
    : key_(mutation_lock_key(path)), lock_(mutation_registry().acquire(key_)) {
    lock_->lock();
}

FileLock::~FileLock() {
    lock_->unlock();
    mutation_registry().release(key_, std::move(lock_));
}

}  // namespace moxel
