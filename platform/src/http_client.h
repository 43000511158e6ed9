#pragma once
// The one HTTP client of the process, over libcurl: HTTP/1.1 and HTTP/2 over TLS 1.2 or 1.3,
// proxies from the environment (http_proxy, https_proxy, all_proxy, no_proxy), gzip, deflate and
// brotli decoding, a 30 s connect timeout, TCP keep-alive and no limit on a request's duration
// (a request may set tighter limits of its own).
//
// A request runs on the calling thread: `start` hands out an HttpExchange, whose calls wait for
// the response head and then for the body. Every wait ends within a few milliseconds of the
// abort token firing, whether it waits for the head or between two chunks of the body. A server
// that stops sending (a stalled connection, a body shorter than its length) ends the exchange
// once nothing has moved for the request's idle limit.
//
// Redirects are never followed (a 3xx is an ordinary response), so credentials sent in headers
// never reach another origin. Header names and values are checked before anything is sent.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/cancel.h"
#include "platform/src/frame_pace.h"

namespace moxel {

struct HttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Sent in this order; a name given twice is sent twice.
using HttpHeaders = std::vector<HttpHeader>;

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    HttpHeaders headers;
    std::string body;  // sent when not empty or when the method is POST
    std::chrono::milliseconds connect_timeout{30000};
    // For the whole exchange, head and body; zero is no limit. Running out fails the wait.
    std::chrono::milliseconds time_limit{0};
    // How long the exchange may go without a byte received (or sent): any byte counts, so a slow
    // stream kept alive by comments lives on. Zero is no limit. Tests shorten it; users have no
    // setting for it.
    std::chrono::milliseconds idle_limit{std::chrono::minutes(5)};
    // The frames of the screen that shows this body as it trickles in (a model's answer token by
    // token, a network packet each): after a read that found less than a full buffer, the next
    // one waits until just before the screen's next frame, so that each read (a wake-up and an
    // acknowledgement) takes what arrived meanwhile and the frame shows it. None reads every
    // packet as it comes, as does a read when no frame is due; a read that filled the buffer is
    // always followed at once.
    std::shared_ptr<const FramePace> frame_pace;
};

struct HttpHead {
    int status = 0;
    HttpHeaders headers;  // as received, names in the server's letter case

    // The first value of the header, its name compared without ASCII letter case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Why a wait did not give what it waited for.
struct HttpError {
    enum class Kind {
        aborted,      // the abort token fired
        send_failed,  // no response head: connection, TLS, invalid header, bad URL, ...
        body_failed,  // the body broke off after the head arrived
    };
    Kind kind;
    std::string description;  // the HTTP layer's description; empty for `aborted`

    bool aborted() const { return kind == Kind::aborted; }
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// One request and its response. Not shared between threads; dropping it ends the transfer.
class HttpExchange {
  public:
    struct State;
    explicit HttpExchange(std::unique_ptr<State> state);
    HttpExchange(HttpExchange&&) noexcept;
    HttpExchange& operator=(HttpExchange&&) noexcept;
    ~HttpExchange();

    // Sends the request and waits for the head of the final response (1xx heads are skipped).
    HttpResult<HttpHead> wait_for_head();

    // Reads the body, calling `on_chunk` on this thread with each piece as it arrives. Returning
    // false from `on_chunk` stops the reading; that is a success. Call after wait_for_head.
    HttpResult<void> read_body(const std::function<bool(std::string_view chunk)>& on_chunk);

    // From within `on_chunk`: the rest of the body is read as it comes, without waiting for
    // frames (the stream's closing event was read: what follows ends it).
    void read_rest_at_once();

    // Reads the body whole, but keeps at most `limit` bytes and stops reading there.
    HttpResult<std::string> read_body_text(std::size_t limit);

  private:
    std::unique_ptr<State> state_;
};

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Prepares the request; nothing is sent before wait_for_head. An invalid header name or value
    // makes wait_for_head fail with `send_failed` without touching the network.
    HttpExchange start(HttpRequest request, CancelToken abort);

    struct Pool;

  private:
    std::shared_ptr<Pool> pool_;
};

// The process-wide client, built on first use.
HttpClient& shared_http_client();

// The standard reason phrase of a status code ("Too Many Requests" for 429), if it has one.
std::optional<std::string_view> http_reason_phrase(int status);

// "429 Too Many Requests"; "529 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(int status);

// Why an exchange ended for its idle limit: "no data received for 5 minutes".
std::string http_idle_text(std::chrono::milliseconds idle_limit);

// Why a header cannot be sent ("invalid HTTP header value for \"x-api-key\""), or nothing when
// the name is a token and the value holds no control characters other than tab. The value is
// never quoted, since it may be a secret.
std::optional<std::string> invalid_http_header(const HttpHeader& header);

}  // namespace moxel
