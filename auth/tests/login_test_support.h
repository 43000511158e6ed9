#pragma once
// What the login tests share: JSON answers of the fake server, a poll timer that never waits,
// a browser stand-in for the callback servers, and the login events collected.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "auth/src/login/login_event.h"
#include "auth/src/login/poll_timer.h"
#include "platform/testing/fake_http_server.h"

namespace moxel::testing {

inline FakeResponse json_answer(std::string body, int status = 200) {
    return FakeResponse{.status = status,
                        .headers = {{"content-type", "application/json"}},
                        .body = std::move(body)};
}

// Records each wait and moves its clock on by it; a cancelled token ends the wait at once.
class RecordingPollTimer final : public PollTimer {
  public:
    bool wait(std::chrono::milliseconds duration, const CancelToken& cancel) override {
        waits.push_back(duration);
        clock += duration;
        return !cancel.is_cancelled();
    }
    std::chrono::steady_clock::time_point now() override { return clock; }

    std::vector<std::chrono::milliseconds> waits;
    std::chrono::steady_clock::time_point clock{};
};

// A connection to 127.0.0.1:`port` that sends nothing; -1 when it cannot be made.
inline int connect_to_callback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` to 127.0.0.1:`port` as a browser would and returns the whole reply ("" when
// the server closed without one).
inline std::string send_to_callback(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);  // a request without a line feed ends here
        char buffer[1024];
        ssize_t got = 0;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

// Every event sent so far, oldest first.
inline std::vector<LoginEvent> drain(Receiver<LoginEvent>& events) {
    std::vector<LoginEvent> all;
    while (auto event = events.try_recv()) all.push_back(std::move(*event));
    return all;
}

// The text of the last event when it is a failure, "" otherwise.
inline std::string failure_text(const std::vector<LoginEvent>& events) {
    if (events.empty()) return "";
    if (const auto* failure = std::get_if<LoginFailure>(&events.back())) return failure->text;
    return "";
}

}  // namespace moxel::testing
