/*
 * Checks that a key typed on a terminal is prompted for and not echoed, and that other input is
 * read without a prompt. For the terminal case the test plays the keyboard on the master side of a
 * pseudo-terminal while a second thread reads from the slave side. The arrival of the prompt sets
 * the order between the two.
 */
#include "cli/src/login/hidden_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

namespace moxel {
namespace {

// What `fd` gives within `wait` (nothing more arriving for that long ends the read).
std::string drain(int fd, std::chrono::milliseconds wait) {
    std::string text;
    while (true) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        // Zero means the wait ran out and a negative result is an error; both return what has been
        // collected so far.
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return text;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// A key typed on a terminal: the prompt goes out, the key never shows, and the terminal echoes
// again afterwards.
TEST(HiddenLine, ATerminalDoesNotEchoTheKey) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* in = ::fdopen(slave, "r");
    int prompt_pipe[2];
    ASSERT_EQ(::pipe(prompt_pipe), 0);
    std::FILE* prompt_out = ::fdopen(prompt_pipe[1], "w");

    auto line = std::async(std::launch::async,
                           [&] { return read_hidden_line(in, prompt_out, "API key for p: "); });
    std::string prompt;
    // The prompt is 15 characters long. Typing waits for all of it, since keys sent while echo is
    // still on would show up on the master side.
    while (prompt.size() < 15) {
        char c = 0;
        ASSERT_EQ(::read(prompt_pipe[0], &c, 1), 1);
        prompt.push_back(c);
    }
    EXPECT_EQ(prompt, "API key for p: ");
    ASSERT_EQ(::write(master, "sk-secret\n", 10), 10);
    EXPECT_EQ(line.get(), std::string("sk-secret"));
    // Echoed input would appear on the master side, so its absence there is the proof.
    EXPECT_EQ(drain(master, std::chrono::milliseconds(100)).find("sk-secret"), std::string::npos);

    // The settings are read before `in` is closed, because that also closes the slave descriptor.
    termios settings{};
    ASSERT_EQ(::tcgetattr(slave, &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0u);
    std::fclose(prompt_out);
    std::fclose(in);
    ::close(prompt_pipe[0]);
    ::close(master);
}

TEST(HiddenLine, APipeGetsNoPrompt) {
    std::FILE* in = std::tmpfile();
    std::fputs("key-without-line-feed", in);
    std::rewind(in);
    std::FILE* prompt_out = std::tmpfile();
    // The end of the input completes the line just as a line feed would.
    EXPECT_EQ(read_hidden_line(in, prompt_out, "prompt: "), std::string("key-without-line-feed"));
    EXPECT_EQ(std::ftell(prompt_out), 0);
    std::fclose(in);
    std::fclose(prompt_out);
}

}  // namespace
}  // namespace moxel
