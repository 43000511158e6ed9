/*
 * Takes the home folder from the environment and falls back to a password database lookup; when
 * both give nothing the caller gets nullopt, with no error detail.
 */
#include "platform/src/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace moxel {

namespace {

std::optional<std::filesystem::path> home_from_password_database() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. From 16384 bytes, six doublings reach 1 MiB, where
        // ERANGE becomes a failure.
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user id without an entry gives error 0 and a null found.
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
            return std::nullopt;
        // pw_dir points into buffer, so the path copies it before buffer is freed.
        return std::filesystem::path(found->pw_dir);
    }
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    return home_from_password_database();
}

}  // namespace moxel
