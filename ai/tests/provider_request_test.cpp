/*
 * Runs single provider requests against a fake HTTP server on the loopback address and checks
 * which payloads reach the client and which events come out. The tests go through run(), which
 * drives run_provider_request to its end on the calling thread, closes the sender and then gathers
 * the queued events. A failure before the stream begins leaves an error event alone, worded as an
 * HTTP status or "request failed"; one after it leaves a start event followed by the error. A
 * stream that ends well calls the end callback, and run() itself pushes the done event there.
 */
#include "ai/src/providers/provider_request.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// What one run of the life cycle produced.
struct RequestRun {
    // Taken from the stream after the request has returned, in the order they were pushed.
    std::vector<AssistantMessageEvent> events;
    // Holds each payload handed to the client, including one at which on_payload stopped the
    // stream.
    std::vector<std::string> payloads;
    // Set by the end callback alone, so it stays false after an error, an abort or a stop by the
    // client.
    bool ended = false;

    // Needs at least one event: back() of an empty vector is undefined, so a test that may get
    // none asserts the count first.
    const AssistantMessageEvent& last() const { return events.back(); }
    bool started() const {
        return !events.empty() && events.front().kind == AssistantEventKind::Start;
    }
};

// Builds a JSON POST whose content-type stands before the headers the caller adds.
HttpRequest post(std::string url, HttpHeaders headers = {}) {
    headers.insert(headers.begin(), {"content-type", "application/json"});
    return HttpRequest{
        .method = "POST", .url = std::move(url), .headers = std::move(headers), .body = "{}"};
}

// Runs the request; `on_payload` may stop the stream or fire the abort.
RequestRun run(HttpRequest request, StreamOptions options = StreamOptions::defaults(),
               std::function<bool(std::string_view, const StreamOptions&)> on_payload = {},
               StreamLimits limits = {}) {
    RequestRun result;
    auto [sender, stream] = make_assistant_event_stream();
    AssistantMessage message = new_assistant_output("anthropic-messages", "anthropic", "m");
    // http_error is left empty here, and refusals then read "HTTP 401 Unauthorized: " followed by
    // the body, as the expected texts below show.
    ProviderRequestTexts texts{.aborted = "request aborted", .http_error = {}};
    run_provider_request(
        std::move(request), options, message, sender, texts,
        [&](std::string_view payload) {
            // Recorded before on_payload is asked, so a payload it refuses is still in the list.
            // The string is a copy, as the view need not outlive the call.
            result.payloads.emplace_back(payload);
            // True goes on reading and false ends the stream. Without a callback the stream runs
            // until it ends by itself or fails.
            return on_payload ? on_payload(payload, options) : true;
        },
        [&] {
            result.ended = true;
            // The done event comes from the client's side, here the test, and not from
            // run_provider_request; hence a run that never reaches this callback has no done
            // event.
            sender.push(AssistantMessageEvent::done("stop", message));
        },
        limits);
    // Closing marks the end of the stream for the loop below. It matters most when the client
    // stopped the stream itself, since no terminal event was pushed then.
    sender.close();
    while (auto event = stream.next()) result.events.push_back(std::move(*event));
    return result;
}

// Finds a port at which a connection is refused: the system picks a free one for a socket that
// never listens, and the socket is closed before the number is used.
int unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0, which asks bind for any free port; getsockname then tells which
    // one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(ProviderRequest, StreamsPayloadsInOrderAndDropsAnUnfinishedLastLine) {
    FakeHttpServer server;
    // Sent one byte at a time, so lines and the CR LF pair are split between reads. The first data
    // line ends in CR LF and the second in LF alone; the third has no line end and is dropped, yet
    // the stream still counts as ended well. The "event: a" line gives no payload.
    server.respond(testing::sse_response(
        "event: a\ndata: {\"n\":1}\r\n\r\ndata: {\"n\":2}\n\ndata: {\"n\":3}", {.chunk_size = 1}));
    RequestRun r = run(post(server.url() + "/v1/messages"));
    EXPECT_EQ(r.payloads, (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
    EXPECT_TRUE(r.ended);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_TRUE(r.started());
    EXPECT_EQ(r.last().kind, AssistantEventKind::Done);
}

// A refused request gives no start event, just the error with the status and body. An empty body
// still leaves the colon and space, and a body of 70000 bytes is cut to 65536.
TEST(ProviderRequest, HttpFailures) {
    struct Case {
        const char* name;
        FakeResponse response;
        std::string expected;
    };
    const Case cases[] = {
        {"529 with a body",
         {.status = 529, .headers = {}, .body = "overloaded"},
         "HTTP 529 <unknown status code>: overloaded"},
        {"401",
         {.status = 401, .headers = {}, .body = R"({"error":"bad key"})"},
         R"(HTTP 401 Unauthorized: {"error":"bad key"})"},
        {"empty body",
         {.status = 503, .headers = {}, .body = ""},
         "HTTP 503 Service Unavailable: "},
        {"error body cut at 64 KiB",
         {.status = 500, .headers = {}, .body = std::string(70000, 'x')},
         "HTTP 500 Internal Server Error: " + std::string(65536, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.respond(c.response);
        RequestRun r = run(post(server.url()));
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.last().kind, AssistantEventKind::Error);
        EXPECT_EQ(r.last().reason, "error");
        EXPECT_EQ(r.last().message.stop_reason, StopReason::Error);
        EXPECT_EQ(r.last().message.error_message, c.expected);
    }
}

TEST(ProviderRequest, RedirectToAnotherOriginEndsAsAnHttpError) {
    FakeHttpServer elsewhere;
    FakeHttpServer server;
    // A 307 asks for the same method and body to be sent again at the new address. Following it
    // here would carry the x-api-key header to another origin, so the answer is reported as an
    // error and the other server must see no request.
    server.respond({.status = 307,
                    .headers = {{"location", elsewhere.url() + "/v1/messages"}},
                    .body = "moved"});
    RequestRun r = run(post(server.url() + "/v1/messages", {{"x-api-key", "secret"}}));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.last().message.error_message, "HTTP 307 Temporary Redirect: moved");
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(ProviderRequest, SendFailures) {
    FakeHttpServer server;
    // The CR LF in the value would end this header and begin a second one on the wire. The request
    // is refused before anything is sent, and the error names the header without showing its
    // value.
    RequestRun injected = run(post(server.url(), {{"x-api-key", "k\r\nx-injected: 1"}}));
    ASSERT_EQ(injected.events.size(), 1u);
    EXPECT_EQ(injected.last().message.error_message,
              "request failed: invalid HTTP header value for \"x-api-key\"");
    EXPECT_TRUE(server.requests().empty());

    // A space is not allowed in an HTTP header name.
    RequestRun bad_name = run(post(server.url(), {{"x api key", "k"}}));
    EXPECT_EQ(bad_name.last().message.error_message,
              "request failed: invalid HTTP header name \"x api key\"");

    RequestRun refused = run(post("http://127.0.0.1:" + std::to_string(unused_port())));
    ASSERT_EQ(refused.events.size(), 1u);
    EXPECT_EQ(refused.last().reason, "error");
    // The rest of the text depends on why the connection failed, so the test checks the prefix and
    // that some reason follows it.
    EXPECT_TRUE(refused.last().message.error_message->starts_with("request failed: "));
    EXPECT_GT(refused.last().message.error_message->size(), std::string("request failed: ").size());
}

TEST(ProviderRequest, BodyBreaksOffAfterTheStart) {
    FakeHttpServer server;
    // "data: one" and its line end take 10 bytes, so closing after 12 delivers the first line
    // whole and two bytes of the next. The broken line gives no payload, and the error says
    // "stream error" because the head had already arrived.
    server.respond({.body = "data: one\ndata: two\n", .close_after = 12});
    RequestRun r = run(post(server.url()));
    EXPECT_EQ(r.payloads, std::vector<std::string>{"one"});
    EXPECT_FALSE(r.ended);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_TRUE(r.started());
    EXPECT_EQ(r.last().reason, "error");
    EXPECT_TRUE(r.last().message.error_message->starts_with("stream error: "));
}

TEST(ProviderRequest, AbortBeforeTheHeadAndBetweenChunks) {
    {
        FakeHttpServer server;
        server.respond({.stall_before_head = true});
        StreamOptions options = StreamOptions::defaults();
        // run() takes the options by value, so the test keeps its own copy of the token;
        // cancelling the copy also cancels the one in the options.
        CancelToken abort = options.abort;
        // Waits until the server has the request, so the abort falls while the client is waiting
        // for the head. The thread is declared after the server and the token, so it is joined
        // before either is destroyed.
        std::jthread aborter([&] {
            server.wait_for_requests(1);
            abort.cancel();
        });
        RequestRun r = run(post(server.url()), options);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.last().reason, "aborted");
        EXPECT_EQ(r.last().message.stop_reason, StopReason::Aborted);
        EXPECT_EQ(r.last().message.error_message, "request aborted");
    }
    {
        FakeHttpServer server;
        // Ten bytes are exactly the first line, so the client gets "one" and then waits for data
        // that does not come.
        server.respond({.body = "data: one\ndata: two\n", .stall_after = 10});
        RequestRun r = run(post(server.url()), StreamOptions::defaults(),
                           [](std::string_view, const StreamOptions& options) {
                               options.abort.cancel();  // the stream stalls after this payload
                               // Keeps the client willing to go on, so what ends the run is the
                               // abort.
                               return true;
                           });
        EXPECT_EQ(r.payloads, std::vector<std::string>{"one"});
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_TRUE(r.started());
        EXPECT_EQ(r.last().reason, "aborted");
        EXPECT_EQ(r.last().message.error_message, "request aborted");
        // The client must drop the connection, not leave it open to a stalled server.
        EXPECT_TRUE(server.wait_for_disconnect(0));
    }
}

TEST(ProviderRequest, ClientMayEndTheStreamItself) {
    FakeHttpServer server;
    server.respond(testing::sse_response("data: one\ndata: two\ndata: three\n"));
    RequestRun r =
        run(post(server.url()), StreamOptions::defaults(),
            [](std::string_view payload, const StreamOptions&) { return payload != "two"; });
    // "two" was handed over and refused, so it is listed; "three" follows in the same body but is
    // never handed over.
    EXPECT_EQ(r.payloads, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.events.size(), 1u);  // start only: the client sends its own terminal event
}

// An endless line, and endless small events, end the request once past their limit instead of
// filling memory; the client never sees the cut-off rest.
TEST(ProviderRequest, EndlessStreamsEndAtTheirLimits) {
    {
        FakeHttpServer server;
        server.respond({.body = "data: {\"a\":\"",
                        .repeated = std::string(1 << 16, 'x'),
                        .repeat_times = 512});  // 32 MiB in one line
        // Uses the default limits. The line is never finished, so no part of it becomes a payload.
        RequestRun r = run(post(server.url()));
        EXPECT_TRUE(r.payloads.empty());
        EXPECT_FALSE(r.ended);
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_EQ(r.last().reason, "error");
        EXPECT_EQ(r.last().message.error_message,
                  "stream error: event-stream line longer than 16 MiB");
        EXPECT_TRUE(server.wait_for_disconnect(0));
    }
    {
        FakeHttpServer server;
        const std::string event = "data: " + std::string(4090, 'y') + "\n";  // 4 KiB
        server.respond({.repeated = event, .repeat_times = 4096});           // 16 MiB of events
        // A line fits well within 8192 bytes, so the limit on the payloads' total is the one that
        // is reached.
        RequestRun r = run(post(server.url()), StreamOptions::defaults(), {},
                           {.line_bytes = 8192, .payload_bytes = 1 << 20});
        // The division gives 256: that many payloads of 4090 bytes make 1,047,040, and one more
        // would make 1,051,130, past the 1,048,576 allowed.
        EXPECT_EQ(r.payloads.size(), (1u << 20) / 4090);  // those that fit in 1 MiB
        EXPECT_FALSE(r.ended);
        EXPECT_EQ(r.last().reason, "error");
        EXPECT_EQ(r.last().message.error_message,
                  "stream error: streamed response larger than 1 MiB");
        EXPECT_TRUE(server.wait_for_disconnect(0));
    }
}

// A server that stops sending ends the request after the idle limit, before the head or in the
// body; a slow stream kept alive by comments does not.
TEST(ProviderRequest, IdleLimit) {
    const auto with_idle_limit = [](HttpRequest request, std::chrono::milliseconds limit) {
        request.idle_limit = limit;
        return request;
    };
    {
        FakeHttpServer server;
        server.respond({.stall_before_head = true});
        // No head has come, so the error reads "request failed" and there is no start event; the
        // next block stalls in the body and gets "stream error" after a start.
        RequestRun r = run(with_idle_limit(post(server.url()), std::chrono::seconds(1)));
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.last().reason, "error");
        EXPECT_EQ(r.last().message.error_message, "request failed: no data received for 1 second");
    }
    {
        FakeHttpServer server;
        // The head promises more body than comes: a body shorter than its length.
        server.respond({.body = "data: one\ndata: two\n", .stall_after = 10});
        RequestRun r = run(with_idle_limit(post(server.url()), std::chrono::seconds(1)));
        EXPECT_EQ(r.payloads, std::vector<std::string>{"one"});
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_TRUE(r.started());
        EXPECT_EQ(r.last().reason, "error");
        EXPECT_EQ(r.last().message.error_message, "stream error: no data received for 1 second");
        EXPECT_TRUE(server.wait_for_disconnect(0));
    }
    {
        FakeHttpServer server;
        std::string body;
        // Each comment line is 13 bytes, the chunk size below, so one arrives about every 250 ms.
        // Sixteen of them take about four seconds, longer than the three-second limit, while each
        // gap stays far below it. The run passes because the limit counts from the last data
        // received, not from the start.
        for (int i = 0; i < 16; ++i) body += ": keep-alive\n";
        body += "data: done\n";
        server.respond(testing::sse_response(
            body, {.chunk_size = 13, .chunk_delay = std::chrono::milliseconds(250)}));
        RequestRun r = run(with_idle_limit(post(server.url()), std::chrono::seconds(3)));
        EXPECT_EQ(r.payloads, std::vector<std::string>{"done"});
        EXPECT_TRUE(r.ended);
    }
    // Whole minutes and whole seconds are given in those units, and anything else in milliseconds:
    // 1500 ms is no whole number of seconds.
    EXPECT_EQ(http_idle_text(std::chrono::minutes(5)), "no data received for 5 minutes");
    EXPECT_EQ(http_idle_text(std::chrono::milliseconds(1500)), "no data received for 1500 ms");
    EXPECT_EQ(HttpRequest{}.idle_limit, std::chrono::minutes(5));
}

// A status 200 whose body holds no event at all says what came instead of the stream.
TEST(ProviderRequest, AnAnswerThatIsNotAnEventStream) {
    struct Case {
        const char* name;
        FakeResponse response;
        std::string expected;
    };
    // The quoted beginning is made fit for one line: runs of white space and control characters
    // become one space, so the escape before "[31m" and the two-byte control character after "in"
    // vanish, and the invalid byte 0xff becomes U+FFFD. Of 300 letters 200 are kept, then an
    // ellipsis. The content type is matched without regard to case or its charset parameter, which
    // decides between the two wordings.
    const Case cases[] = {
        {"a login page",
         {.headers = {{"content-type", "text/html; charset=utf-8"}},
          .body = "<!DOCTYPE html>\r\n<html>\n\t<title>Sign \x1b[31min\xc2\x9b</title>\xff"},
         "expected an event stream, got text/html; charset=utf-8 beginning "
         "\"<!DOCTYPE html> <html> <title>Sign [31min </title>\uFFFD\""},
        {"a JSON error",
         {.headers = {{"Content-Type", "application/json"}},
          .body = R"({"error":{"message":"model not found"}})"},
         R"(expected an event stream, got application/json beginning "{"error":{"message":"model not found"}}")"},
        {"long, cut",
         {.headers = {{"content-type", "text/plain"}}, .body = std::string(300, 'z') + "\n"},
         "expected an event stream, got text/plain beginning \"" + std::string(200, 'z') +
             "\u2026\""},
        {"empty without a type",
         {.headers = {}, .body = ""},
         "expected an event stream, got a response without content type with an empty body"},
        // An event stream that holds no event is named as what it is.
        {"an event stream of comments only", testing::sse_response(": ping\n\n"),
         "the event stream held no event; it began \": ping\""},
        {"an empty event stream",
         {.headers = {{"content-type", "Text/Event-Stream; charset=utf-8"}}, .body = ""},
         "the event stream held no event; its body was empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.respond(c.response);
        RequestRun r = run(post(server.url()));
        // The body ended normally, but without a single event that does not count as a good end,
        // so the end callback is not called. The start event is still there because the status was
        // 200.
        EXPECT_FALSE(r.ended);
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_TRUE(r.started());
        EXPECT_EQ(r.last().reason, "error");
        EXPECT_EQ(r.last().message.error_message, c.expected);
    }
}

// Trimming lets a path that begins with a slash be appended directly; an address without a
// trailing slash comes back unchanged.
TEST(ProviderRequest, BaseAddressLosesEveryTrailingSlash) {
    EXPECT_EQ(trim_trailing_slashes("https://api.example.com//") + "/v1/messages",
              "https://api.example.com/v1/messages");
    EXPECT_EQ(trim_trailing_slashes("https://api.example.com"), "https://api.example.com");
}

}  // namespace
}  // namespace moxel
