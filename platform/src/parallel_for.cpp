#include "platform/src/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/src/worker_count.h"

namespace moxel {

std::size_t threads_for(std::size_t count, std::size_t pieces_per_thread, std::size_t most) {
    const std::size_t wanted = count / std::max<std::size_t>(pieces_per_thread, 1);
    return std::clamp<std::size_t>(std::min(available_parallelism().value_or(1), wanted), 1,
                                   std::max<std::size_t>(most, 1));
}

void for_each_index_in_parallel(std::size_t count, std::size_t threads,
                                const std::function<void(std::size_t index)>& work) {
    std::atomic<std::size_t> next{0};
    auto take = [&] {
        for (std::size_t at = next++; at < count; at = next++) work(at);
    };
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads && i < count; ++i) helpers.emplace_back(take);
    take();
}  // the helpers are joined here

}  // namespace moxel
