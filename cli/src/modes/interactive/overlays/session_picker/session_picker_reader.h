#pragma once
// The session picker's reads of session files: a folder's list, every folder's list, and the
// texts that a first search reads. Each runs on a thread of its own, so that the loop keeps
// drawing and taking keys, and reports back through the app's wake-up. The app owns the reader,
// which outlives every picker: a picker closed early stops its reads (through the tickets it
// holds), their threads are joined as they end, and dropping the reader stops and joins the rest.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

#include "cli/src/modes/interactive/overlays/session_picker/session_search.h"
#include "platform/src/wake_fd.h"
#include "session/src/session_listing.h"

namespace moxel {

struct SessionListAnswer {
    std::vector<SessionSummary> sessions;
};
// The search texts of a list, one for each of its sessions, in its order.
struct SearchTextsAnswer {
    std::vector<SessionSearchText> texts;
};
using SessionReadAnswer = std::variant<SessionListAnswer, SearchTextsAnswer>;

// Held by the picker for each read it waits for: dropped (the picker closed, or the read no
// longer wanted), it asks the read to stop. Its id names the answer.
class SessionReadTicket {
  public:
    SessionReadTicket(std::uint64_t id, std::stop_source stop)
        : id_(id), stop_(std::make_shared<StopOnDrop>(std::move(stop))) {}
    std::uint64_t id() const { return id_; }

  private:
    struct StopOnDrop {
        explicit StopOnDrop(std::stop_source stop) : stop(std::move(stop)) {}
        StopOnDrop(const StopOnDrop&) = delete;
        StopOnDrop& operator=(const StopOnDrop&) = delete;
        ~StopOnDrop() { stop.request_stop(); }
        std::stop_source stop;
    };
    std::uint64_t id_;
    std::shared_ptr<StopOnDrop> stop_;  // shared: a picker may be copied
};

struct TaggedSessionAnswer {
    std::uint64_t id = 0;
    std::optional<SessionReadAnswer> answer;  // none: the read failed (out of memory)
};

// The name each read's thread carries (at most 15 characters, as the system keeps).
inline constexpr const char* session_read_thread_name = "session-reads";

class SessionPickerReader {
  public:
    using Work = std::function<SessionReadAnswer(std::stop_token)>;

    SessionPickerReader() = default;
    SessionPickerReader(const SessionPickerReader&) = delete;
    SessionPickerReader& operator=(const SessionPickerReader&) = delete;
    ~SessionPickerReader();

    // Runs `work` on a thread of its own; `wake` (when set) is notified when it has ended. A
    // read stopped early still answers; its answer is dropped with its ticket.
    SessionReadTicket start(Work work, std::shared_ptr<const WakeFd> wake);

    // The answers of the reads that have ended, in the order they ended; their threads are
    // joined.
    std::vector<TaggedSessionAnswer> take_answers();

  private:
    struct Finished {
        std::mutex mutex;                          // guards answers
        std::vector<TaggedSessionAnswer> answers;  // one for every read that has ended
    };
    struct Running {
        std::uint64_t id;
        std::jthread thread;
    };
    std::shared_ptr<Finished> finished_ = std::make_shared<Finished>();
    std::vector<Running> running_;
    std::uint64_t next_id_ = 1;
};

}  // namespace moxel
