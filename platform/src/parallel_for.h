#pragma once
// Independent pieces of work spread over a few threads: each thread takes the next index until
// none is left, so a slow piece holds up only its own thread.
#include <cstddef>
#include <functional>

namespace moxel {

// How many threads share `count` pieces: one for every `pieces_per_thread` of them, no more than
// `most` nor the processors available, and at least one.
std::size_t threads_for(std::size_t count, std::size_t pieces_per_thread, std::size_t most);

// Runs `work(index)` for every index below `count`, on this thread and `threads - 1` more (fewer
// when no more can be started); returns once every piece is done. When a piece throws, no more
// pieces are started, and the first exception is thrown here once every thread has stopped.
void for_each_index_in_parallel(std::size_t count, std::size_t threads,
                                const std::function<void(std::size_t index)>& work);

}  // namespace moxel
