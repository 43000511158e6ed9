/*
 * Runs a child on a pseudo-terminal and gathers its output in the background. The constructor
 * forks and starts a reader thread, which appends what the child writes to output_ under the mutex
 * and is the one to close the master descriptor. hang_up() wakes that thread through a pipe, so
 * writes belong before it. Callers poll output_ for text, then reap the child with wait() or leave
 * that to the destructor.
 */
#include "cli/tests/interactive/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace moxel::testing {

PtyProcess::PtyProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment,
                       const std::filesystem::path& cwd, int columns, int rows) {
    // Everything the child needs is prepared before the fork: after it, only async-signal-safe
    // calls.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const std::string folder = cwd.string();
    int stop[2];
    // Close-on-exec keeps the pipe out of the child's program. An early return leaves pid_ at -1,
    // so started() is false.
    if (::pipe2(stop, O_CLOEXEC) != 0) return;
    stop_read_.reset(stop[0]);
    stop_write_.reset(stop[1]);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        // A failed chdir or execve reaches wait() as exit code 127.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    if (pid_ < 0) return;
    reader_ = std::thread([this] { read_loop(); });
}

PtyProcess::~PtyProcess() {
    // pid_ is positive only while the child is unreaped. The hang-up must precede the join, or the
    // reader could block in poll forever.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    hang_up();
    if (reader_.joinable()) reader_.join();
}

void PtyProcess::read_loop() {
    char buffer[4096];
    while (true) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // Linux reports a closed child side as a read error, so negative counts end the loop too.
        if (count <= 0) {
            // The child's side closed; keep the master open until asked, as a terminal would.
            pollfd stop_only{stop_read_.get(), POLLIN, 0};
            ::poll(&stop_only, 1, -1);
            break;
        }
        std::lock_guard lock(output_mutex_);
        output_.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(master_);
}

void PtyProcess::write(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

std::string PtyProcess::output() const {
    std::lock_guard lock(output_mutex_);
    return output_;
}

bool PtyProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The output is searched before the clock is checked, so even a zero timeout looks once.
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void PtyProcess::hang_up() {
    if (!stop_write_) return;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(stop_write_.get(), &byte, 1);
    stop_write_.reset();
}

std::optional<int> PtyProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Forgetting the pid keeps the destructor from killing an unrelated process that has
            // since received the same number. A later wait() returns nothing.
            pid_ = -1;
            // Death by SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace moxel::testing
