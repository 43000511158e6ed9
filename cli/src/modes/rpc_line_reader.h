#pragma once
// Reads the lines of the RPC input from a file descriptor through an 8192-byte buffer. A line ends
// at "\n" (a "\r" before it is dropped too); a last line without "\n" still counts. Lines have no
// length limit. The bytes are handed on as they are: a line that is not UTF-8 is answered as bad
// JSON, like any other line that does not parse.
#include <optional>
#include <string>

#include "platform/src/cancel.h"
#include "platform/src/cancel_fd.h"

namespace moxel {

class RpcLineReader {
  public:
    explicit RpcLineReader(int fd) : fd_(fd) {}
    // Stops reading, as at the end of input, once `stop` is cancelled.
    RpcLineReader(int fd, const CancelToken& stop);

    // The next line; nothing at the end of input, after a failed read (the protocol treats both
    // as the end), and once reading was stopped.
    std::optional<std::string> next_line();

  private:
    bool fill();

    int fd_;
    std::optional<CancelFd> stop_;
    std::string pending_;      // bytes read but not yet handed out
    std::size_t scanned_ = 0;  // how much of pending_ is known to hold no "\n"
    bool ended_ = false;
};

}  // namespace moxel
