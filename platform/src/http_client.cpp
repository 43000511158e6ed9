#include "platform/src/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/src/curl_library.h"

namespace moxel {

namespace {

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_library().multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_library().easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header name as it may be shown: printable ASCII kept, every other byte as \xNN.
std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
    for (const HttpHeader& candidate : headers) {
        if (std::ranges::equal(candidate.name, name, {}, lower, lower)) return candidate.value;
    }
    return std::nullopt;
}

std::optional<std::string> invalid_http_header(const HttpHeader& header) {
    bool name_ok = !header.name.empty();
    for (unsigned char c : header.name) name_ok = name_ok && is_token_char(c);
    if (!name_ok) return fmt::format("invalid HTTP header name \"{}\"", printable(header.name));
    for (unsigned char c : header.value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return fmt::format("invalid HTTP header value for \"{}\"", header.name);
        }
    }
    return std::nullopt;
}

// Idle multi handles with the connections they keep open, and the DNS and TLS-session caches
// that every request shares. A multi handle serves one request at a time; libcurl does not
// support one connection cache used from several threads at once, so each request leases a
// whole multi handle and gives it back, open connections included, when it ends.
struct HttpClient::Pool {
    static constexpr std::size_t kMaxIdle = 16;

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;  // one per kind of shared data
    std::mutex idle_mutex;                                    // guards `idle`
    std::vector<MultiHandle> idle;

    Pool() {
        curl_library();  // loads libcurl and runs its global set-up once
        share = curl_library().share_init();
        if (!share) return;  // without a share every request resolves and handshakes alone
        curl_library().share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_library().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_library().share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_library().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_library().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        idle.clear();
        if (share) curl_library().share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->share_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->share_locks[data].unlock();
    }

    MultiHandle take() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                MultiHandle multi = std::move(idle.back());
                idle.pop_back();
                return multi;
            }
        }
        MultiHandle multi(curl_library().multi_init());
        if (multi) curl_library().multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 8L);
        return multi;
    }

    void give_back(MultiHandle multi) {
        std::lock_guard lock(idle_mutex);
        if (idle.size() < kMaxIdle) idle.push_back(std::move(multi));
    }
};

struct HttpExchange::State {
    enum class Progress { ready, finished, aborted, idle };
    using Clock = std::chrono::steady_clock;
    // A read that waited for a frame ends this much before it, so that what it hands on is in
    // that frame: a read and the handling of its pieces take far less.
    static constexpr auto frame_lead = std::chrono::milliseconds(2);

    std::shared_ptr<HttpClient::Pool> pool;
    CancelToken abort;
    MultiHandle multi;
    EasyHandle easy;
    HeaderList header_list;
    HttpRequest request;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::optional<std::string> setup_error;  // fails the request before anything is sent
    bool added = false;
    CancelToken::Registration wake;

    int status = 0;
    HttpHeaders headers;
    bool head_complete = false;

    // The reader of the body while read_body runs: each piece goes to it straight from libcurl,
    // so a fast answer is never gathered whole. Body that comes before a reader is there pauses
    // the transfer, and libcurl keeps that one piece.
    const std::function<bool(std::string_view)>* reader = nullptr;
    bool paused = false;
    bool reader_stopped = false;          // the reader returned false
    std::exception_ptr reader_exception;  // thrown by the reader, passed on by read_body
    Clock::time_point last_activity;      // of the last byte received or sent
    std::size_t body_this_round = 0;      // body bytes handed to the reader since the last poll
    bool read_at_once = false;            // the reader wants the rest without frame waits
    curl_off_t uploaded = 0;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string multi_error;

    ~State() {
        end_transfer();
        easy.reset();
        if (multi) pool->give_back(std::move(multi));
    }

    void end_transfer() {
        wake.reset();  // no wake-up may reach the multi handle once it is back in the pool
        if (added) curl_library().multi_remove_handle(multi.get(), easy.get());
        added = false;
    }

    std::string failure_description() const {
        if (!multi_error.empty()) return multi_error;
        if (error_buffer[0]) return error_buffer;
        return curl_library().easy_strerror(result);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        state->last_activity = Clock::now();
        state->header_line(std::string_view(data, size * count));
        return size * count;
    }
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        const std::size_t bytes = size * count;
        state->last_activity = Clock::now();
        if (!state->reader) {
            state->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Anything but `bytes` ends the transfer; run_until then reports the abort or the stop.
        if (state->abort.is_cancelled()) return 0;
        state->body_this_round += bytes;
        try {
            if ((*state->reader)(std::string_view(data, bytes))) return bytes;
            state->reader_stopped = true;
        } catch (...) {
            // An exception must not pass through libcurl's C frames.
            state->reader_exception = std::current_exception();
        }
        return 0;
    }
    // Only the upload is watched here: a large request body on a slow link is not idle.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto* state = static_cast<State*>(user);
        if (uploaded != state->uploaded) {
            state->uploaded = uploaded;
            state->last_activity = Clock::now();
        }
        return 0;
    }

    // How long the poll may sleep before the idle limit has to be looked at again.
    std::chrono::milliseconds idle_remaining() const {
        if (request.idle_limit.count() <= 0) return std::chrono::milliseconds::max();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            last_activity + request.idle_limit - Clock::now());
    }

    void header_line(std::string_view line) {
        if (head_complete) return;  // trailers of a chunked body
        if (line.starts_with("HTTP/")) {
            // A new head begins: after a 1xx, only the final one counts.
            headers.clear();
            status = 0;
            std::size_t blank = line.find(' ');
            if (blank != std::string_view::npos) {
                std::string_view code = line.substr(blank + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), status);
            }
            return;
        }
        line = trim_blanks(line);
        if (line.empty()) {
            if (status >= 200) head_complete = true;
            return;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    }

    void prepare() {
        multi = pool->take();
        easy.reset(curl_library().easy_init());
        if (!multi || !easy) {
            setup_error = "cannot create an HTTP transfer";
            return;
        }
        curl_slist* list = nullptr;
        for (const HttpHeader& header : request.headers) {
            if (auto why = invalid_http_header(header)) {
                setup_error = std::move(why);
                break;
            }
            // "Name:" would remove a header; "Name;" sends it with an empty value.
            std::string line =
                header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
            list = curl_library().slist_append(list, line.c_str());
        }
        list = curl_library().slist_append(
            list, "Expect:");  // no 100-continue round trip for large bodies
        header_list.reset(list);
        if (setup_error) return;

        CURL* e = easy.get();
        // Settings whose failure would change what is sent; the rest fall back to libcurl's own.
        CURLcode code = CURLE_OK;
        auto essential = [&](CURLcode c) {
            if (code == CURLE_OK) code = c;
        };
        essential(curl_library().easy_setopt(e, CURLOPT_URL, request.url.c_str()));
        essential(curl_library().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
        essential(curl_library().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
        essential(curl_library().easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get()));
        essential(curl_library().easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::on_header));
        essential(curl_library().easy_setopt(e, CURLOPT_HEADERDATA, this));
        essential(curl_library().easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::on_body));
        essential(curl_library().easy_setopt(e, CURLOPT_WRITEDATA, this));
        essential(curl_library().easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
        if (request.method == "POST") {
            essential(curl_library().easy_setopt(e, CURLOPT_POST, 1L));
        } else if (request.method == "GET") {
            essential(curl_library().easy_setopt(e, CURLOPT_HTTPGET, 1L));
        } else {
            essential(curl_library().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        }
        if (request.method == "POST" || !request.body.empty()) {
            essential(curl_library().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                                 static_cast<curl_off_t>(request.body.size())));
            essential(curl_library().easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data()));
        }
        if (code != CURLE_OK) {
            setup_error = curl_library().easy_strerror(code);
            return;
        }
        curl_library().easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
        curl_library().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every decoding libcurl has
        // A proxy tunnel's "200 Connection established" must not pass for the response head.
        curl_library().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_library().easy_setopt(e, CURLOPT_HTTP_VERSION,
                                   static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_library().easy_setopt(e, CURLOPT_SSLVERSION,
                                   static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_library().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                                   static_cast<long>(request.connect_timeout.count()));
        if (request.time_limit.count() > 0)
            curl_library().easy_setopt(e, CURLOPT_TIMEOUT_MS,
                                       static_cast<long>(request.time_limit.count()));
        curl_library().easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
        curl_library().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_library().easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
        curl_library().easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 60L);
        if (pool->share) curl_library().easy_setopt(e, CURLOPT_SHARE, pool->share);
        if (request.idle_limit.count() > 0) {
            curl_library().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &State::on_progress);
            curl_library().easy_setopt(e, CURLOPT_XFERINFODATA, this);
            curl_library().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        }
    }

    // Drives the transfer until `ready` holds, the transfer ends, or the abort fires. The abort
    // is looked at first on every round and wakes the poll at once.
    template <class Ready>
    Progress run_until(Ready ready) {
        if (abort.is_cancelled()) {
            end_transfer();
            return Progress::aborted;
        }
        if (!added && !finished) {
            CURLMcode code = curl_library().multi_add_handle(multi.get(), easy.get());
            if (code != CURLM_OK) {
                finished = true;
                multi_error = curl_library().multi_strerror(code);
            } else {
                added = true;
                last_activity = Clock::now();
                CURLM* handle = multi.get();
                wake = abort.on_cancel([handle] { curl_library().multi_wakeup(handle); });
            }
        }
        for (;;) {
            if (abort.is_cancelled()) {
                end_transfer();  // an unfinished transfer closes its connection at once
                return Progress::aborted;
            }
            if (ready()) return Progress::ready;
            if (finished) return Progress::finished;
            int running = 0;
            CURLMcode code = curl_library().multi_perform(multi.get(), &running);
            if (code != CURLM_OK) {
                finished = true;
                multi_error = curl_library().multi_strerror(code);
                continue;
            }
            int left = 0;
            while (CURLMsg* message = curl_library().multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) {
                    finished = true;
                    result = message->data.result;
                }
            }
            if (finished || ready()) continue;
            const std::chrono::milliseconds idle_left = idle_remaining();
            if (idle_left.count() <= 0) {
                end_transfer();
                return Progress::idle;
            }
            const bool trickle = reader && request.frame_pace && !read_at_once &&
                                 body_this_round > 0 && body_this_round < CURL_MAX_WRITE_SIZE;
            body_this_round = 0;
            if (trickle) {
                const auto now = Clock::now();
                const auto frame = request.frame_pace->next_frame(now);
                auto until = frame - frame_lead;
                // This read goes into the coming frame when it is in that frame's lead, or less
                // than a millisecond before it (a frame drawn a little late moves the lead): the
                // next read is then for the frame after, and there is one read a frame.
                if (frame > now && until < now + std::chrono::milliseconds(1))
                    until += request.frame_pace->interval();
                // To the lead itself: a wait cut to whole milliseconds wakes up to one early, and
                // then waits once more for the rest.
                if (until > now) {
                    (void)abort.wait_until(std::min(until, now + idle_left));
                    continue;  // the abort is looked at first
                }
            }
            const auto wait = std::min<std::chrono::milliseconds::rep>(1000, idle_left.count());
            curl_library().multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait), nullptr);
        }
    }
};

HttpExchange::HttpExchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpExchange::HttpExchange(HttpExchange&&) noexcept = default;
HttpExchange& HttpExchange::operator=(HttpExchange&&) noexcept = default;
HttpExchange::~HttpExchange() = default;

HttpResult<HttpHead> HttpExchange::wait_for_head() {
    State& s = *state_;
    if (s.setup_error)
        return std::unexpected(HttpError{HttpError::Kind::send_failed, *s.setup_error});
    switch (s.run_until([&] { return s.head_complete; })) {
        case State::Progress::aborted:
            return std::unexpected(HttpError{HttpError::Kind::aborted, {}});
        case State::Progress::ready:
            return HttpHead{s.status, s.headers};
        case State::Progress::idle:
            return std::unexpected(
                HttpError{HttpError::Kind::send_failed, http_idle_text(s.request.idle_limit)});
        case State::Progress::finished:
            break;
    }
    std::string description = s.result == CURLE_OK && s.multi_error.empty()
                                  ? "the server sent no response"
                                  : s.failure_description();
    return std::unexpected(HttpError{HttpError::Kind::send_failed, std::move(description)});
}

HttpResult<void> HttpExchange::read_body(const std::function<bool(std::string_view)>& on_chunk) {
    State& s = *state_;
    if (s.setup_error)
        return std::unexpected(HttpError{HttpError::Kind::send_failed, *s.setup_error});
    s.reader = &on_chunk;
    if (s.paused) {
        // Hands the piece libcurl kept to the reader, from within this call.
        s.paused = false;
        curl_library().easy_pause(s.easy.get(), CURLPAUSE_CONT);
    }
    const auto progress =
        s.run_until([&] { return s.reader_stopped || s.reader_exception != nullptr; });
    s.reader = nullptr;
    if (s.reader_exception) std::rethrow_exception(std::exchange(s.reader_exception, nullptr));
    switch (progress) {
        case State::Progress::aborted:
            return std::unexpected(HttpError{HttpError::Kind::aborted, {}});
        case State::Progress::ready:
            return {};
        case State::Progress::idle:
            return std::unexpected(
                HttpError{HttpError::Kind::body_failed, http_idle_text(s.request.idle_limit)});
        case State::Progress::finished:
            break;
    }
    if (s.result == CURLE_OK && s.multi_error.empty()) return {};
    return std::unexpected(HttpError{HttpError::Kind::body_failed, s.failure_description()});
}

void HttpExchange::read_rest_at_once() { state_->read_at_once = true; }

HttpResult<std::string> HttpExchange::read_body_text(std::size_t limit) {
    std::string text;
    auto read = read_body([&](std::string_view chunk) {
        text.append(chunk.substr(0, limit - text.size()));
        return text.size() < limit;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return text;
}

HttpClient::HttpClient() : pool_(std::make_shared<Pool>()) {}
HttpClient::~HttpClient() = default;

HttpExchange HttpClient::start(HttpRequest request, CancelToken abort) {
    auto state = std::make_unique<HttpExchange::State>();
    state->pool = pool_;
    state->abort = std::move(abort);
    state->request = std::move(request);
    state->prepare();
    return HttpExchange(std::move(state));
}

HttpClient& shared_http_client() {
    static HttpClient client;
    return client;
}

std::optional<std::string_view> http_reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return std::nullopt;
    }
}

std::string http_idle_text(std::chrono::milliseconds idle_limit) {
    const auto count = idle_limit.count();
    if (count % 60000 == 0) {
        return fmt::format("no data received for {} minute{}", count / 60000,
                           count == 60000 ? "" : "s");
    }
    if (count % 1000 == 0) {
        return fmt::format("no data received for {} second{}", count / 1000,
                           count == 1000 ? "" : "s");
    }
    return fmt::format("no data received for {} ms", count);
}

std::string http_status_text(int status) {
    return fmt::format("{} {}", status,
                       http_reason_phrase(status).value_or("<unknown status code>"));
}

}  // namespace moxel
