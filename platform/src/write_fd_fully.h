#pragma once
#include <string_view>

#include "platform/src/result.h"

namespace moxel {

// Writes all of `bytes` to the descriptor, retrying short writes and interruptions. A failure is
// the system's text for the error; how much was written by then is unknown.
Status write_fd_fully(int fd, std::string_view bytes);

}  // namespace moxel
