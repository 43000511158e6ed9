#pragma once
// The cross-process lock of auth.json: an advisory flock on auth.json.lock. The kernel releases
// it when its holder exits or is killed, so a crashed process never leaves a stale lock behind;
// the file itself stays.
#include <chrono>
#include <filesystem>

#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

// Long enough to cover a token refresh that another process makes under the lock.
inline constexpr std::chrono::milliseconds kAuthLockWait{70000};

// A held lock; dropping it releases the lock.
class AuthLock {
  public:
    const std::filesystem::path& path() const { return path_; }

  private:
    friend Result<AuthLock> acquire_auth_lock(const std::filesystem::path&,
                                              std::chrono::milliseconds);
    AuthLock(std::filesystem::path path, UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    UniqueFd fd_;  // closing it releases the lock
};

// Takes the lock, trying every 20 ms until `max_wait` has passed. A lock that cannot be taken
// (the lock file cannot be opened, or another process kept it for the whole wait) is an error,
// "cannot lock {path}: {reason}": writing without it could lose another process's credentials.
Result<AuthLock> acquire_auth_lock(const std::filesystem::path& lock_path,
                                   std::chrono::milliseconds max_wait = kAuthLockWait);

}  // namespace moxel
