#include "platform/src/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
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
    // An exception must not leave a helper thread (that would end the process): the first one
    // stops the handing out of pieces and is thrown again here once every thread has stopped.
    std::exception_ptr first_failure;
    std::mutex first_failure_mutex;
    auto take = [&] {
        try {
            for (std::size_t at = next++; at < count; at = next++) work(at);
        } catch (...) {
            next = count;
            std::lock_guard lock(first_failure_mutex);
            if (!first_failure) first_failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < threads && i < count; ++i) {
            try {
                helpers.emplace_back(take);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones running share the work
            }
        }
        take();
    }  // the helpers are joined here
    if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace moxel
