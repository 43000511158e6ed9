#pragma once
// One line typed on standard input, read on a thread of its own, so that a login can wait for it
// alongside the browser's callback and take whichever comes first.
#include <atomic>
#include <string>
#include <thread>

#include "platform/src/channel.h"
#include "platform/src/result.h"

namespace moxel {

class PastedLineReader {
  public:
    // Reads from `fd` (not owned), byte by byte so that nothing after the line is taken.
    explicit PastedLineReader(int fd);
    PastedLineReader(const PastedLineReader&) = delete;
    PastedLineReader& operator=(const PastedLineReader&) = delete;
    // Stops the reading thread within 50 ms and joins it.
    ~PastedLineReader() = default;

    // Receives the line (without its line feed) once it is complete. Input that ends without a
    // byte sends nothing, so a closed stdin never looks like a pasted code.
    Receiver<std::string>& lines() { return lines_; }

    // Blocks until the line: the text read before the end of input (possibly empty) when it
    // ends without a line feed; "cannot read stdin" when reading fails.
    Result<std::string> wait();

  private:
    void read_line(const std::stop_token& stop, int fd);

    Sender<std::string> sender_;  // kept here: the channel stays open when the thread ends
    Receiver<std::string> lines_;
    std::atomic<bool> ended_empty_ = false;
    std::atomic<bool> failed_ = false;
    std::jthread thread_;  // last: stopped and joined before the members above go
};

}  // namespace moxel
