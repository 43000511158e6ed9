/*
 * Runs the shared HTTP client against fake servers and checks what arrives on both sides.
 * Typically a test queues answers with respond(), starts a request, waits for the head and then
 * reads the body. run() does the client's part in one call, while tests that must act between
 * those steps hold the HttpExchange themselves. A failure shows either in the wait for the head or
 * in the read, and the kind of error tells which. Because the client is shared, a test can also
 * see what an earlier request left behind, such as an open connection.
 */
#include "platform/src/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

HttpRequest post(std::string url, HttpHeaders headers = {{"content-type", "application/json"}}) {
    return HttpRequest{.method = "POST",
                       .url = std::move(url),
                       .headers = std::move(headers),
                       .body = R"({"a":1})"};
}

// A request to the server whose body is read in step with the frames of `pace`.
HttpExchange start_paced(const FakeHttpServer& server, std::shared_ptr<FramePace> pace) {
    HttpRequest request = post(server.url());
    // The pace is shared: the test keeps its own pointer and reports frames through it while the
    // exchange is reading.
    request.frame_pace = std::move(pace);
    return shared_http_client().start(std::move(request), {});
}

// Runs a request to its end and keeps what a caller would see.
struct Outcome {
    // Empty when the request failed before an answer began; `body` and `chunks` are then empty
    // too.
    std::optional<HttpHead> head;
    std::string body;
    // The pieces as the reader got them, whose boundaries `body` no longer shows.
    std::vector<std::string> chunks;
    // Set by whichever step failed. Together with a head it means the body broke off, and `body`
    // holds what came before that.
    std::optional<HttpError> error;
};

Outcome run(HttpRequest request, CancelToken abort = {}) {
    Outcome outcome;
    HttpExchange exchange = shared_http_client().start(std::move(request), abort);
    auto head = exchange.wait_for_head();
    if (!head) {
        outcome.error = head.error();
        return outcome;
    }
    outcome.head = *head;
    auto read = exchange.read_body([&](std::string_view chunk) {
        outcome.body += chunk;
        outcome.chunks.emplace_back(chunk);
        // True asks for the next piece; false would end the read early, which does not count as an
        // error.
        return true;
    });
    if (!read) outcome.error = read.error();
    return outcome;
}

// Finds a port on which a connection is refused. `sin_port` stays zero in the bind, so the system
// picks a free port, getsockname reads back which one, and closing the socket leaves it without a
// listener.
int unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Must hold the size of the buffer before getsockname, which overwrites it with the size of
    // the address.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);  // nothing listens there any more
    // The port is stored in network byte order; the URL needs it in the host's.
    return ntohs(address.sin_port);
}

TEST(HttpClient, PostsHeadersInOrderAndStreamsTheBody) {
    FakeHttpServer server;
    std::string body;
    for (int i = 0; i < 200; ++i) body += "data: {\"n\":" + std::to_string(i) + "}\n\n";
    // The body is sent in 100-byte pieces that cut through the events, so the comparison below
    // also shows that nothing is lost or reordered at the seams.
    server.respond(testing::sse_response(body, {.chunk_size = 100, .chunked = true}));

    // "x-extra" and "X-Extra" are the same name to HTTP; both values must arrive, in the order
    // given, not merged or overwritten.
    Outcome outcome = run(post(server.url() + "/v1/messages", {{"content-type", "application/json"},
                                                               {"x-api-key", "secret"},
                                                               {"x-extra", "one"},
                                                               {"X-Extra", "two"},
                                                               {"x-empty", ""}}));
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    EXPECT_EQ(outcome.head->status, 200);
    EXPECT_EQ(outcome.body, body);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.body, R"({"a":1})");
    EXPECT_EQ(request.header("x-api-key"), "secret");
    EXPECT_EQ(request.header_values("x-extra"), (std::vector<std::string>{"one", "two"}));
    // libcurl takes a header line with nothing after the colon as a request to drop that header,
    // so an empty value needs its own handling to reach the server.
    EXPECT_TRUE(request.has_header("x-empty"));
    EXPECT_EQ(request.header("x-empty"), "");
    // libcurl can add "Expect: 100-continue" to a POST by itself, which may hold the body back
    // until the server answers.
    EXPECT_FALSE(request.has_header("expect"));
    std::string encodings = request.header("accept-encoding");
    for (const char* encoding : {"gzip", "deflate", "br"})
        EXPECT_NE(encodings.find(encoding), std::string::npos);
}

// A large body sent at once reaches the reader in libcurl's own pieces, never gathered whole;
// a reader may stop the reading, or throw, at any piece.
TEST(HttpClient, TheBodyGoesToTheReaderPieceByPiece) {
    FakeHttpServer server;
    std::string body;
    while (body.size() < 3'000'000) body += "data: {\"n\":" + std::to_string(body.size()) + "}\n\n";
    server.respond(testing::sse_response(body));
    Outcome outcome = run(post(server.url()));
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    EXPECT_EQ(outcome.body, body);
    // libcurl hands its write callback at most this many bytes at a time, so a larger chunk would
    // mean that pieces were joined on the way.
    for (const auto& chunk : outcome.chunks) EXPECT_LE(chunk.size(), CURL_MAX_WRITE_SIZE);

    // Covers both ways out of a read: returning false ends it as a success, while an exception
    // passes through read_body to its caller.
    for (const bool throws : {false, true}) {
        server.respond(testing::sse_response(body));
        HttpExchange exchange = shared_http_client().start(post(server.url()), {});
        ASSERT_TRUE(exchange.wait_for_head());
        std::size_t pieces = 0;
        auto read_two = [&] {
            return exchange.read_body([&](std::string_view) {
                // The first piece asks for more, the second stops. The body of over 3 MB has many
                // more pieces, so a count of exactly 2 shows that the reader is not called again
                // after it stopped.
                if (++pieces < 2) return true;
                if (throws) throw std::runtime_error("reader failed");
                return false;
            });
        };
        if (throws) {
            EXPECT_THROW((void)read_two(), std::runtime_error);
        } else {
            EXPECT_TRUE(read_two());
        }
        EXPECT_EQ(pieces, 2u);
    }
    // The client is still sound afterwards.
    server.respond(testing::sse_response("data: 1\n"));
    EXPECT_EQ(run(post(server.url())).body, "data: 1\n");
}

// A body sent a few bytes at a time (an answer token by token) to a screen that draws what a
// read brought, at most one frame in three quarters of its interval, is read once a frame, not
// once a network packet: each read is a wake-up and an acknowledgement.
TEST(HttpClient, ABodyThatTricklesInIsReadOnceAFrame) {
    FakeHttpServer server;
    std::string body;
    const std::string piece = "data: {\"t\":\"ab\"}\n\n";
    for (int i = 0; i < 200; ++i) body += piece;
    // The 200 pieces, 1 ms apart, take about 200 ms. With a frame at most every 12 ms that makes
    // some 17 frames, so the bound at the end is about 3 * 17 + 2 = 53 reads, far below one for
    // each piece.
    server.respond(testing::sse_response(
        body,
        testing::Replay{.chunk_size = piece.size(), .chunk_delay = std::chrono::milliseconds(1)}));
    const auto interval = std::chrono::milliseconds(16);
    auto pace = std::make_shared<FramePace>(interval);
    HttpExchange exchange = start_paced(server, pace);
    ASSERT_TRUE(exchange.wait_for_head());
    std::string received;
    std::size_t reads = 0, frames = 0;
    std::optional<std::chrono::steady_clock::time_point> last_frame;
    auto read = exchange.read_body([&](std::string_view chunk) {
        received += chunk;
        ++reads;
        const auto now = std::chrono::steady_clock::now();
        // The first piece draws at once, as there is no earlier frame; after that a frame needs 16
        // * 3 / 4 = 12 ms since the last one.
        if (!last_frame || now - *last_frame >= interval * 3 / 4) {
            last_frame = now;
            ++frames;
            // Tells the pace when a frame was drawn, from which the client can judge how long the
            // next read may wait.
            pace->frame_drawn(now);
        }
        return true;
    });
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(received, body);
    // Counted in the frames drawn, however slowly the machine runs: a wake-up in the lead of a
    // frame and the one that draws it, each a piece and at times the one right behind it.
    EXPECT_LE(reads, 3 * frames + 2) << reads << " reads, " << frames << " frames";
}

// No wait where nothing is gained by it: a piece that comes when no frame is due (a first token
// after a pause) is read at once, and so is the rest of a body once the reader says its closing
// event came (the end of a chunked body a moment after the last piece). The frames here are ten
// seconds apart: a read that waited for one would take that long.
TEST(HttpClient, APieceNoFrameWaitsForAndTheEndAfterTheClosingEventAreReadAtOnce) {
    const auto long_frame = std::chrono::seconds(10);
    const std::string piece = "data: {\"t\":\"ab\"}\n\n";
    {
        SCOPED_TRACE("late pieces, no frame due");
        FakeHttpServer server;
        server.respond(testing::sse_response(
            piece + piece + piece,
            {.chunk_size = piece.size(), .chunk_delay = std::chrono::milliseconds(200)}));
        HttpRequest request = post(server.url());
        // Nobody calls frame_drawn on this pace, so no frame is ever pending and no piece has a
        // reason to wait.
        request.frame_pace = std::make_shared<FramePace>(long_frame);
        const auto start = std::chrono::steady_clock::now();
        Outcome outcome = run(std::move(request));
        ASSERT_FALSE(outcome.error) << outcome.error->description;
        // The pieces come 200 ms apart, so a read that waited would find several at once and give
        // fewer chunks.
        EXPECT_EQ(outcome.chunks.size(), 3u);
        // The answer itself takes well under a second. Half a frame, five seconds, leaves room for
        // a slow machine and still catches a single wait for a frame.
        EXPECT_LT(std::chrono::steady_clock::now() - start, long_frame / 2);
    }
    {
        SCOPED_TRACE("the end after the closing event, a frame just drawn");
        FakeHttpServer server;
        server.respond(testing::sse_response(
            piece, {.chunked = true, .end_delay = std::chrono::milliseconds(200)}));
        auto pace = std::make_shared<FramePace>(long_frame);
        const auto start = std::chrono::steady_clock::now();
        HttpExchange exchange = start_paced(server, pace);
        ASSERT_TRUE(exchange.wait_for_head());
        std::string received;
        auto read = exchange.read_body([&](std::string_view chunk) {
            received += chunk;
            // Puts the next frame ten seconds off, so that the end of the body, 200 ms later,
            // falls in the stretch where a read would otherwise wait.
            pace->frame_drawn(std::chrono::steady_clock::now());
            // Called from inside the reader, on the very exchange being read; it has to take
            // effect for the wait that follows this piece.
            exchange.read_rest_at_once();
            return true;
        });
        ASSERT_TRUE(read) << read.error().description;
        EXPECT_EQ(received, piece);
        EXPECT_LT(std::chrono::steady_clock::now() - start, long_frame / 2);
    }
}

TEST(HttpClient, ReusesTheConnectionOfAFinishedRequest) {
    FakeHttpServer server;
    server.respond(testing::sse_response("data: 1\n"));
    server.respond(testing::sse_response("data: 2\n"));
    // run() reads the body to its end, which is what lets the connection serve another request;
    // one dropped in mid-body could not be reused.
    EXPECT_EQ(run(post(server.url())).body, "data: 1\n");
    EXPECT_EQ(run(post(server.url())).body, "data: 2\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST(HttpClient, FailuresEndTheRightWait) {
    struct Case {
        const char* name;
        FakeResponse response;
        HttpHeaders headers;
        // Whether the failure comes after the head (the body breaks off) or before it (the request
        // is refused).
        bool head_arrives;
        HttpError::Kind kind;
    };
    // The first case closes after 5 of the body's 16 bytes, so the head is good and the read
    // fails. The NUL case passes a length of 3 because a plain C string would end at the NUL and
    // leave the valid value "k".
    const Case cases[] = {
        {"close in mid-body",
         {.body = "data: 1\ndata: 2\n", .close_after = 5},
         {},
         true,
         HttpError::Kind::body_failed},
        {"CR LF in a header value",
         {},
         {{"x-api-key", "k\r\nx-injected: 1"}},
         false,
         HttpError::Kind::send_failed},
        {"NUL in a header value",
         {},
         {{"x-api-key", std::string("k\0x", 3)}},
         false,
         HttpError::Kind::send_failed},
        {"blank in a header name", {}, {{"x api key", "k"}}, false, HttpError::Kind::send_failed},
        {"empty header name", {}, {{"", "k"}}, false, HttpError::Kind::send_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that requests() below counts this case alone.
        FakeHttpServer server;
        server.respond(c.response);
        Outcome outcome = run(post(server.url(), c.headers));
        EXPECT_EQ(outcome.head.has_value(), c.head_arrives);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind);
        EXPECT_FALSE(outcome.error->description.empty());
        if (c.kind == HttpError::Kind::send_failed) {
            // The headers have to be checked before anything is sent: the server must not see a
            // request, not even one with the bad header left out.
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

TEST(HttpClient, InvalidHeadersAreNamedButValuesNeverShown) {
    // The message names the header and leaves its value out, since a value may be a key. In a bad
    // name the control byte is written as an escape, "\x0a" for a newline, so the message stays on
    // one line.
    EXPECT_EQ(invalid_http_header({"x-api-key", "sk-1\r\nx: y"}),
              "invalid HTTP header value for \"x-api-key\"");
    EXPECT_EQ(invalid_http_header({"bad\nname", "v"}), "invalid HTTP header name \"bad\\x0aname\"");
    // Tabs and bytes above 0x7F are allowed in a value; DEL, 0x7F itself, is not.
    EXPECT_EQ(invalid_http_header({"x-tab", "a\tb"}), std::nullopt);
    EXPECT_EQ(invalid_http_header({"x-utf8", "caf\xc3\xa9"}), std::nullopt);
    EXPECT_NE(invalid_http_header({"x-del", "a\x7f"}), std::nullopt);
}

TEST(HttpClient, ConnectionRefusedFailsTheSend) {
    Outcome outcome = run(post("http://127.0.0.1:" + std::to_string(unused_port()) + "/v1"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, HttpError::Kind::send_failed);
    EXPECT_FALSE(outcome.error->description.empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
    // libcurl can read file URLs too, so the client has to restrict the protocols; otherwise this
    // would succeed with the content of a local file.
    Outcome outcome = run(post("file:///etc/passwd"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, HttpError::Kind::send_failed);
}

TEST(HttpClient, ErrorStatusBodyIsReadAndCut) {
    FakeHttpServer server;
    server.respond({.status = 529, .headers = {}, .body = "overloaded"});
    server.respond({.status = 500, .headers = {}, .body = std::string(100000, 'x')});

    HttpExchange first = shared_http_client().start(post(server.url()), {});
    auto head = first.wait_for_head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 529);
    // An error status is an ordinary answer to the client: its body is read like that of a 200.
    EXPECT_EQ(first.read_body_text(65536).value(), "overloaded");

    HttpExchange second = shared_http_client().start(post(server.url()), {});
    ASSERT_EQ(second.wait_for_head()->status, 500);
    // Of the 100000 bytes sent, the first 65536 are returned. Reaching the limit cuts the text and
    // is not an error.
    EXPECT_EQ(second.read_body_text(65536).value(), std::string(65536, 'x'));
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    FakeHttpServer elsewhere;
    FakeHttpServer server;
    // The 307 comes back as the answer, with its own body. A client that followed it would repeat
    // the POST at `elsewhere`, which would then have a request on record.
    server.respond(
        {.status = 307, .headers = {{"location", elsewhere.url() + "/steal"}}, .body = "moved"});
    Outcome outcome = run(post(server.url(), {{"x-api-key", "secret"}}));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.head->status, 307);
    EXPECT_EQ(outcome.body, "moved");
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClient, AbortEndsTheWaitForTheHead) {
    FakeHttpServer server;
    server.respond({.stall_before_head = true});
    CancelToken abort;
    std::jthread aborter([&] {
        // Cancelling only once the server has the request makes sure that the wait for the head is
        // interrupted, not the connecting. The thread is declared after the server and the token,
        // so it is joined before they go away.
        server.wait_for_requests(1);
        abort.cancel();
    });
    Outcome outcome = run(post(server.url()), abort);
    EXPECT_FALSE(outcome.head);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->aborted());
    // The abort must also close the connection, not just end the caller's wait.
    EXPECT_TRUE(server.wait_for_disconnect(0));
}

TEST(HttpClient, AbortEndsTheWaitBetweenChunks) {
    FakeHttpServer server;
    // The stall comes after 8 bytes, the length of "data: 1\n": the first event arrives whole and
    // the second never does.
    server.respond({.body = "data: 1\ndata: 2\n", .stall_after = 8});
    CancelToken abort;
    HttpExchange exchange = shared_http_client().start(post(server.url()), abort);
    ASSERT_EQ(exchange.wait_for_head()->status, 200);
    std::string received;
    std::jthread aborter;
    auto read = exchange.read_body([&](std::string_view chunk) {
        received += chunk;
        // Started from the first piece, so the cancel falls into the read. The check keeps a
        // further piece from starting a second thread; assigning over a running jthread would make
        // the reader wait for the first.
        if (!aborter.joinable()) aborter = std::jthread([&] { abort.cancel(); });
        return true;
    });
    EXPECT_EQ(received, "data: 1\n");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().aborted());
    EXPECT_TRUE(server.wait_for_disconnect(0));
}

TEST(HttpClient, AbortWatchedWhileReadingAnErrorBody) {
    FakeHttpServer server;
    server.respond({.status = 500, .headers = {}, .body = "partial error text", .stall_after = 7});
    CancelToken abort;
    HttpExchange exchange = shared_http_client().start(post(server.url()), abort);
    ASSERT_EQ(exchange.wait_for_head()->status, 500);
    std::jthread aborter([&] { abort.cancel(); });
    auto text = exchange.read_body_text(65536);
    // The server sent "partial" before it stalled, but an aborted read reports the abort and does
    // not pass off those 7 bytes as the text.
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().aborted());
}

TEST(HttpClient, StatusTexts) {
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(401), "401 Unauthorized");
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(307), "307 Temporary Redirect");
    // 529 and 599 have no registered reason phrase, so a fixed placeholder takes its place and the
    // number is still shown.
    EXPECT_EQ(http_status_text(529), "529 <unknown status code>");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace moxel
