// How long an abort takes to end a request that waits for the response head, or for the next
// chunk of a body. A local listener answers as slowly as needed: it never sends anything, or it
// sends a head and one chunk and then holds the connection open.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/http_client.h"

namespace {

// Listens on a loopback port and accepts on its own thread. The constructor returns with the
// socket already listening, so url() can be used at once: a client that connects before the thread
// accepts waits in the backlog.
class SilentServer {
  public:
    explicit SilentServer(bool send_head) : send_head_(send_head) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 64);
        // The port was left at 0, so the kernel picked a free one at bind; it is read back here
        // for url().
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer() {
        // The thread is joined before any descriptor is closed, since serve() uses fd_ and
        // clients_ until it returns. It sees the flag after at most one 20 ms poll, unless it is
        // held in recv.
        stop_ = true;
        thread_.join();
        for (int client : clients_) ::close(client);
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/messages"; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            // Kept open until the destructor: closing it here would end the client's wait before
            // the abort does.
            clients_.push_back(client);
            if (send_head_) {
                char request[65536];
                // Waits for the first bytes of the request before answering; their content is not
                // looked at.
                [[maybe_unused]] auto got = ::recv(client, request, sizeof request, 0);
                // The chunk size 8 is the length of "data: 1" and its line feed. No zero-size
                // chunk follows, so the body stays unfinished and the client goes on waiting.
                std::string head =
                    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: "
                    "chunked\r\n\r\n"
                    "8\r\ndata: 1\n\r\n";
                // MSG_NOSIGNAL turns a write to a connection the client has closed into an error;
                // otherwise SIGPIPE would end the benchmark.
                [[maybe_unused]] auto sent = ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            }
        }
    }

    bool send_head_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    std::vector<int> clients_;
    std::thread thread_;
};

moxel::HttpRequest request(const std::string& url) {
    return {.method = "POST",
            .url = url,
            .headers = {{"content-type", "application/json"}},
            .body = "{}"};
}

// Fires the abort a little after the wait began and measures until the wait returned.
template <class Wait>
double abort_latency_seconds(moxel::CancelToken abort, Wait wait) {
    // Written by the aborter thread and read only after the join, which orders the two accesses.
    std::chrono::steady_clock::time_point fired;
    std::jthread aborter([&] {
        // Gives wait() time to block. These 20 ms are not in the result, as the count starts at
        // `fired`.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fired = std::chrono::steady_clock::now();
        abort.cancel();
    });
    wait();
    // Taken before the join, so that the end of the aborter thread is not counted.
    auto returned = std::chrono::steady_clock::now();
    aborter.join();
    return std::chrono::duration<double>(returned - fired).count();
}

void BM_AbortWhileWaitingForTheHead(benchmark::State& state) {
    SilentServer server(false);
    for (auto _ : state) {
        moxel::CancelToken abort;
        auto exchange = moxel::shared_http_client().start(request(server.url()), abort);
        // With UseManualTime only this value is reported; starting the request and the 20 ms delay
        // stay out.
        state.SetIterationTime(abort_latency_seconds(abort, [&] {
            if (exchange.wait_for_head()) state.SkipWithError("the head arrived");
        }));
    }
}
BENCHMARK(BM_AbortWhileWaitingForTheHead)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

void BM_AbortBetweenChunks(benchmark::State& state) {
    SilentServer server(true);
    for (auto _ : state) {
        moxel::CancelToken abort;
        auto exchange = moxel::shared_http_client().start(request(server.url()), abort);
        // The head is taken before the measurement, so that the abort meets a wait for body data.
        if (!exchange.wait_for_head()) state.SkipWithError("no head");
        state.SetIterationTime(abort_latency_seconds(abort, [&] {
            // The callback returns true to ask for more, so the first chunk doesn't end the read.
            // A true result would mean the body finished without the abort.
            if (exchange.read_body([](std::string_view) { return true; }))
                state.SkipWithError("the body ended");
        }));
    }
}
BENCHMARK(BM_AbortBetweenChunks)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
