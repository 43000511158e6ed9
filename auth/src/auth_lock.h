#pragma once
// The cross-process lock of auth.json: an advisory flock on auth.json.lock. The kernel releases
// it when its holder exits or is killed, so a crashed process never leaves a stale lock behind;
// the file itself stays.
#include <chrono>
#include <filesystem>

#include "platform/src/unique_fd.h"

namespace moxel {

// Long enough to cover a token refresh that another process makes under the lock.
inline constexpr std::chrono::milliseconds kAuthLockWait{70000};

class AuthLock {
  public:
    AuthLock() = default;  // not held

    bool held() const { return fd_.valid(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    friend AuthLock acquire_auth_lock(const std::filesystem::path&, std::chrono::milliseconds);
    AuthLock(std::filesystem::path path, UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    UniqueFd fd_;  // closing it releases the lock
};

// Takes the lock, trying every 20 ms until `max_wait` has passed. A lock that cannot be taken
// (the folder is missing, no permission, or the wait ran out) comes back not held, and the caller
// goes on without it.
AuthLock acquire_auth_lock(const std::filesystem::path& lock_path,
                           std::chrono::milliseconds max_wait = kAuthLockWait);

}  // namespace moxel
