/*
 * Takes an exclusive flock by polling without blocking, which is what lets the wait have an end,
 * and hands the open descriptor to the AuthLock.
 */
#include "auth/src/auth_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "platform/src/fs.h"

namespace moxel {

namespace {

std::unexpected<std::string> cannot_lock(const std::filesystem::path& lock_path,
                                         std::string_view reason) {
    return fail(fmt::format("cannot lock {}: {}", lock_path.string(), reason));
}

}  // namespace

Result<AuthLock> acquire_auth_lock(const std::filesystem::path& lock_path,
                                   std::chrono::milliseconds max_wait) {
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would keep
    // the lock held after this process closed it.
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) return cannot_lock(lock_path, system_error_text(errno));
    const auto deadline = std::chrono::steady_clock::now() + max_wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return AuthLock(lock_path, std::move(fd));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return cannot_lock(lock_path, system_error_text(errno));
        // Checked after an attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline)
            return cannot_lock(lock_path, "another process holds it");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace moxel
