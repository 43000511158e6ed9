#include "cli/src/modes/interactive/overlays/session_picker/session_picker_reader.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

namespace moxel {

SessionPickerReader::~SessionPickerReader() {
    for (Running& read : running_) read.thread.request_stop();
    running_.clear();  // each joins
}

SessionReadTicket SessionPickerReader::start(Work work, std::shared_ptr<const WakeFd> wake) {
    const std::uint64_t id = next_id_++;
    std::jthread thread([id, work = std::move(work), finished = finished_,
                         wake = std::move(wake)](std::stop_token stop) {
        std::optional<SessionReadAnswer> answer;
        try {
            answer = work(stop);
        } catch (const std::exception&) {
            // Out of memory amid the files: an answer of nothing; no exception leaves a thread.
        }
        {
            std::lock_guard lock(finished->mutex);
            finished->answers.push_back({id, std::move(answer)});
        }
        if (wake) wake->notify();
    });
    // Named, so that a look at the process's threads (ps, a debugger, the tests) tells the picker's
    // reads apart.
    pthread_setname_np(thread.native_handle(), session_read_thread_name);
    SessionReadTicket ticket(id, thread.get_stop_source());
    running_.push_back({id, std::move(thread)});
    return ticket;
}

std::vector<TaggedSessionAnswer> SessionPickerReader::take_answers() {
    std::vector<TaggedSessionAnswer> answers;
    {
        std::lock_guard lock(finished_->mutex);
        answers.swap(finished_->answers);
    }
    for (const TaggedSessionAnswer& answer : answers) {
        auto ended = std::find_if(running_.begin(), running_.end(),
                                  [&](const Running& read) { return read.id == answer.id; });
        if (ended != running_.end()) running_.erase(ended);  // joins: its last word is said
    }
    return answers;
}

}  // namespace moxel
