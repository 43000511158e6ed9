#pragma once
// Per-file locks that serialise the write and edit tools on one file: calls on the same file run
// one after the other in the order they asked, calls on different files never wait for each
// other.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/src/fifo_mutex.h"
#include "platform/src/json.h"

namespace moxel {

// The process-wide registry of the locks in use. An entry lives exactly while some call holds or
// waits for its lock.
class MutationQueue {
  public:
    // The lock of `key`, registered when new; the caller must hand it back to `release`.
    std::shared_ptr<FifoMutex> acquire(const std::string& key);
    // Drops the caller's share; the last one removes the entry.
    void release(const std::string& key, std::shared_ptr<FifoMutex> lock);
    // Keys in the registry.
    std::size_t size() const;
    // Holders and waiters of the key's lock; 0 when it has no entry.
    std::uint64_t queued(const std::string& key) const;

  private:
    // Held only for the map operations, never while waiting for a file's lock.
    std::unique_lock<std::mutex> lock_mutation_registry() const;

    mutable std::mutex entries_mutex_;
    std::unordered_map<std::string, std::shared_ptr<FifoMutex>> entries_;
};

// Created on first use, never destroyed.
MutationQueue& mutation_registry();

// The key that names one file however the path is spelt: symbolic links are followed and the path
// made canonical, so "a/../b.txt" and "b.txt" meet even before the file exists (its existing
// folders are resolved, the rest is normalised as text). A path that cannot be resolved at all is
// its own key.
std::string mutation_lock_key(const std::filesystem::path& path);

// The key of the file that a call's "path" argument names, resolved against `cwd` as the file
// tools resolve it; none when the argument is missing or not a text.
std::optional<std::string> path_argument_key(const std::filesystem::path& cwd,
                                             const Json& arguments);

// Holds the lock of a path's key from construction to destruction.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    std::string key_;
    std::shared_ptr<FifoMutex> lock_;
};

// Runs `operation` while holding the lock of `path`'s key and returns its result. The lock is
// released on every way out.
template <class Operation>
decltype(auto) with_file_lock(const std::filesystem::path& path, Operation&& operation) {
    FileLock lock(path);
    return std::forward<Operation>(operation)();
}

}  // namespace moxel
