/*
 * Runs a test body without root's powers and brings its text back. A root caller hands over the
 * owned paths, forks, and reads through a pipe what the child writes after switching user. The
 * child's exit code tells a refused start from a finished body.
 */
#include "platform/testing/ordinary_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/src/unique_fd.h"
#include "platform/src/write_fd_fully.h"

namespace moxel::testing {

namespace {

// These defaults stand when the account lookup finds no entry.
struct Account {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

Account nobody() {
    Account account;
    if (const struct passwd* entry = ::getpwnam("nobody")) {
        account.uid = entry->pw_uid;
        account.gid = entry->pw_gid;
    }
    return account;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read error ends the text just as end of file does.
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

OrdinaryUserRun run_as_ordinary_user(const std::vector<std::filesystem::path>& owned,
                                     const std::function<std::string()>& body) {
    if (::geteuid() != 0) return {true, body()};

    const Account account = nobody();
    for (const auto& path : owned) {
        if (::chown(path.c_str(), account.uid, account.gid) != 0)
            return {false, "cannot give " + path.string() + " to the user nobody"};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {false, "no pipe"};
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);

    // A forked copy of a threaded program: the child only switches user, runs the body and leaves
    // with _exit, so no other thread's state is touched on the way out.
    const pid_t child = ::fork();
    if (child < 0) return {false, "fork failed"};
    if (child == 0) {
        reader.reset();
        // Groups go first: after setuid the process no longer has the privilege to change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
            ::setuid(account.uid) != 0) {
            (void)write_fd_fully(writer.get(), "cannot switch to the user nobody");
            ::_exit(2);
        }
        // Owning a path is not enough: a parent folder that this user may not search still blocks
        // it.
        for (const auto& path : owned) {
            if (::access(path.c_str(), F_OK) != 0) {
                (void)write_fd_fully(writer.get(),
                                     path.string() + " is out of reach of the user nobody");
                ::_exit(2);
            }
        }
        (void)write_fd_fully(writer.get(), body());
        ::_exit(0);
    }
    // While the parent held its own write end, the read below would never see end of file.
    writer.reset();
    // Reading comes before waiting, because a child with more text than the pipe holds blocks
    // until someone reads.
    std::string output = read_all(reader.get());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 2 is the child's sign that the body never started; the text is then the reason.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return {false, std::move(output)};
    // A crash or another exit code still counts as run, with a note added to whatever text
    // arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        output += " (the child running as nobody ended abnormally)";
    return {true, std::move(output)};
}

}  // namespace moxel::testing
