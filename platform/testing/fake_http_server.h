#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of everything that talks HTTP.
//
// Each test queues the responses it wants, points its client at `url()`, and afterwards reads
// back every request the server received, byte for byte:
//
//     FakeHttpServer server;
//     server.respond(sse_fixture_response(MOXEL_TEST_DATA_DIR "/fixtures/hello.sse", {.chunk_size =
//     7})); server.respond({.status = 529, .body = "overloaded"});
//     ... run the client against server.url() + "/v1/messages" ...
//     EXPECT_EQ(server.requests()[0].header("x-api-key"), "key");
//
// Requests take the queued responses in order; when the queue is empty the answer is a 404 with
// the body "no response queued". A response can be cut into chunks with a pause before each
// one, sent with Content-Length or chunked framing, broken off by closing the connection after
// some bytes of the body, stalled (head or body) until the server is destroyed, which lets
// tests abort a client that is waiting, or made endless-looking by a piece repeated after it.
// Connections are kept alive between complete responses.
//
// Loading this library sets `no_proxy` for 127.0.0.1 and localhost, so that a proxy in the
// environment of the test run cannot catch the requests meant for this server.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/src/http_client.h"

namespace moxel::testing {

struct RecordedRequest {
    std::string method;
    std::string target;   // the path and query as sent, e.g. "/v1/messages"
    HttpHeaders headers;  // in the order received, names as sent
    std::string body;
    int connection = 0;  // which connection carried it (counted from 1 per server)

    // The first value of the header, the name compared without letter case; "" when absent.
    std::string header(std::string_view name) const;
    // Every value of the header, in order.
    std::vector<std::string> header_values(std::string_view name) const;
    bool has_header(std::string_view name) const;

    // A stable text for golden files: "METHOD target", one "name: value" line per header (names
    // in lower case, the connection-specific ones left out: host, content-length, accept,
    // accept-encoding, expect), a blank line, then the body (pretty JSON when it parses as JSON).
    std::string golden_text() const;
};

struct FakeResponse {
    int status = 200;
    HttpHeaders headers = {{"content-type", "text/event-stream"}};
    std::string body{};
    std::size_t chunk_size = 0;  // body bytes per write; 0 sends the body in one write
    std::chrono::milliseconds chunk_delay{0};  // pause before every chunk but the first
    bool chunked = false;                    // Transfer-Encoding: chunked instead of Content-Length
    std::chrono::milliseconds end_delay{0};  // chunked: pause before the terminating chunk
    bool stall_before_head = false;          // send nothing and keep the connection open
    std::optional<std::size_t> stall_after{};  // send this many body bytes, then keep it open
    std::optional<std::size_t> close_after{};  // send this many body bytes, then close
    // Sent `repeat_times` times after the body, one write each: a stream far larger than memory
    // would hold, without holding it here. Not combined with stall_after or close_after.
    std::string repeated{};
    std::size_t repeat_times = 0;
};

// Options for replaying a body, as a designated-initializer argument.
struct Replay {
    std::size_t chunk_size = 0;
    std::chrono::milliseconds chunk_delay{0};
    bool chunked = false;
    std::chrono::milliseconds end_delay{0};
};

// A 200 with content-type text/event-stream and the given body.
FakeResponse sse_response(std::string body, Replay replay = {});
// The same with the body read from a fixture file; a missing file fails the current test.
FakeResponse sse_fixture_response(const std::filesystem::path& path, Replay replay = {});
// Reads a whole file; a missing file fails the current test and gives "".
std::string read_fixture(const std::filesystem::path& path);

class FakeHttpServer {
  public:
    FakeHttpServer();
    ~FakeHttpServer();  // ends stalls, closes every connection and joins the threads
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // "http://127.0.0.1:<port>", without a trailing "/".
    std::string url() const;
    int port() const { return port_; }

    // Queues the answer to the next request that has none yet.
    void respond(FakeResponse response);

    // Every request received so far (recorded once its body is complete), oldest first.
    std::vector<RecordedRequest> requests() const;

    // Waits until `count` requests have been recorded; false when the time ran out first.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Waits until the connection that carried request `index` (counted from 0) has ended, closed
    // by the client or by the server; false when the time ran out first.
    bool wait_for_disconnect(std::size_t index,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    struct Connection;
    void accept_loop();
    void serve(Connection& connection);
    bool send_response(Connection& connection, const FakeResponse& response);
    bool pause(std::chrono::milliseconds duration);  // false when the server is stopping
    bool wait_readable(int fd);                      // false when the server is stopping
    void stall(Connection& connection);              // until the client leaves or the server stops

    int listen_fd_ = -1;
    int stop_read_fd_ = -1;  // a pipe that becomes readable when the server stops
    int stop_write_fd_ = -1;
    int port_ = 0;

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::deque<FakeResponse> queued_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
};

}  // namespace moxel::testing
