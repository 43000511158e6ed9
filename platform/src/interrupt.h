#pragma once
#include "platform/src/cancel.h"

namespace moxel {

// Cancels `token` at the first interrupt signal (Ctrl+C); later signals do nothing through it.
// When the signal cannot be watched, the token is cancelled at once.
void watch_interrupt(CancelToken token);

}  // namespace moxel
