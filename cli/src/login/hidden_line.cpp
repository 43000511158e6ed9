/*
 * Reads a line one character at a time, with echo switched off and a prompt shown only if the
 * input is a terminal. An object that restores the terminal's settings when destroyed surrounds
 * the reading, so echo comes back on every way out.
 */
#include "cli/src/login/hidden_line.h"

#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace moxel {

namespace {

// Turns a terminal's echo off until dropped.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        termios settings{};
        // Without the old settings nothing is changed, and the empty saved_ tells the destructor
        // to leave the terminal alone.
        if (::tcgetattr(fd_, &settings) != 0) return;
        saved_ = settings;
        // Only ECHO is cleared, so erasing and line-by-line input work as before. TCSAFLUSH also
        // discards what was typed but not yet read.
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd_, TCSAFLUSH, &settings);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (saved_) ::tcsetattr(fd_, TCSAFLUSH, &*saved_);
    }

  private:
    int fd_;
    std::optional<termios> saved_;
};

}  // namespace

Result<std::string> read_hidden_line(std::FILE* in, std::FILE* prompt_out,
                                     std::string_view prompt) {
    const int fd = ::fileno(in);
    const bool terminal = fd >= 0 && ::isatty(fd);
    std::optional<EchoOff> echo_off;
    if (terminal) {
        echo_off.emplace(fd);  // before the prompt: nothing typed after it may show
        std::fwrite(prompt.data(), 1, prompt.size(), prompt_out);
        std::fflush(prompt_out);
    }
    std::string line;
    bool failed = false;
    while (true) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            // EOF stands for both the end of input and an error. At a plain end the text so far is
            // the result; after an error it is dropped.
            failed = std::ferror(in) != 0;
            break;
        }
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (terminal) {
        echo_off.reset();
        std::fputc('\n', prompt_out);  // the typed line feed was not echoed either
        std::fflush(prompt_out);
    }
    if (failed) return fail("cannot read stdin");
    return line;
}

}  // namespace moxel
