/*
 * Runs a small HTTP/1.1 server on a loopback port that records requests and plays back queued
 * responses, with chunking, delays, stalls and early closes on demand. One thread accepts
 * connections, and each connection has a thread that parses a request, records it, takes the next
 * response, sends it and loops for the next request. mutex_ guards the response queue, the
 * recorded requests, the connection list and the stop flag, while changed_ wakes callers waiting
 * for a request or a disconnect. Shutdown goes through a pipe whose read end is part of every
 * poll.
 */
#include "platform/testing/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/src/json.h"

namespace moxel::testing {

namespace {

// Requests for the fake server must not go through a proxy from the environment.
[[maybe_unused]] const bool kLocalRequestsGoDirect = [] {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* old = std::getenv(name);
        std::string value =
            old && *old ? std::string(old) + ",127.0.0.1,localhost" : "127.0.0.1,localhost";
        setenv(name, value.c_str(), 1);
    }
    return true;
}();

// HTTP header names ignore case. The casts matter because tolower is undefined for negative char
// values.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// The first match wins. An absent header and an empty one both give an empty string; has_header
// tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return {};
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& h : headers)
        if (iequals(h.name, name)) values.push_back(h.value);
    return values;
}

bool RecordedRequest::has_header(std::string_view name) const {
    return std::ranges::any_of(headers, [&](const HttpHeader& h) { return iequals(h.name, name); });
}

// Renders a request so that it can be compared between runs. Some headers are left out, among them
// host, which carries the changing port. Names are lowercased, and headers keep their order of
// arrival. A JSON body is printed anew, so its original spacing does not count; other bodies are
// copied as they are.
std::string RecordedRequest::golden_text() const {
    static constexpr std::string_view kSkipped[] = {"host", "content-length", "accept",
                                                    "accept-encoding", "expect"};
    std::string out = method + " " + target + "\n";
    for (const auto& h : headers) {
        std::string name = lower(h.name);
        if (std::ranges::find(kSkipped, name) != std::end(kSkipped)) continue;
        out += name + ": " + h.value + "\n";
    }
    out += "\n";
    if (auto json = parse_json_lenient(body)) {
        out += to_pretty_json_text(*json) + "\n";
    } else {
        out += body;
    }
    return out;
}

FakeResponse sse_response(std::string body, Replay replay) {
    FakeResponse response;
    response.body = std::move(body);
    response.chunk_size = replay.chunk_size;
    response.chunk_delay = replay.chunk_delay;
    response.chunked = replay.chunked;
    response.end_delay = replay.end_delay;
    return response;
}

std::string read_fixture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Marks the running test as failed without stopping it; the caller goes on with an empty
        // body.
        ADD_FAILURE() << "cannot read fixture " << path;
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

FakeResponse sse_fixture_response(const std::filesystem::path& path, Replay replay) {
    return sse_response(read_fixture(path), replay);
}

// One accepted client. The destructor joins before it closes, because the thread uses the
// descriptor until it ends. Destroying a Connection therefore blocks until its thread has
// finished.
struct FakeHttpServer::Connection {
    int fd = -1;
    int id = 0;
    bool ended = false;  // guarded by the server's mutex
    std::thread thread;
    ~Connection() {
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
    }
};

// The acceptor starts last, since it needs the pipe and the listening socket.
FakeHttpServer::FakeHttpServer() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stop_read_fd_ = pipe_fds[0];
    stop_write_fd_ = pipe_fds[1];
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        throw std::runtime_error("fake HTTP server cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Nobody reads this byte, so the pipe stays readable and later polls return at once too.
    char byte = 1;
    [[maybe_unused]] auto written = ::write(stop_write_fd_, &byte, 1);  // wakes every poll
    // Joined before the list is taken, so that no connection can be added after the swap.
    acceptor_.join();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        // The connections are destroyed outside the lock: each thread takes mutex_ to set `ended`
        // before it finishes, so joining it with the lock held would deadlock.
        connections.swap(connections_);
    }
    connections.clear();  // joins each connection's thread
    ::close(listen_fd_);
    ::close(stop_read_fd_);
    ::close(stop_write_fd_);
}

std::string FakeHttpServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// One queue serves all connections; whichever request is recorded next takes the front response.
void FakeHttpServer::respond(FakeResponse response) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(response));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The count covers all requests since the server started, so the call returns at once if enough
// have already arrived. False means the time ran out.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// `index` counts requests in the order recorded, and a request that has not arrived yet is waited
// for as well. Requests on one connection share its id, so this asks about the whole connection.
// It also counts as ended when the server closes it, for example after close_after.
bool FakeHttpServer::wait_for_disconnect(std::size_t index,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        if (index >= requests_.size()) return false;
        int id = requests_[index].connection;
        for (const auto& connection : connections_)
            if (connection->id == id) return connection->ended;
        return false;
    });
}

// Waits until `fd` is readable or the server stops; false when it stops.
bool FakeHttpServer::wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The stop pipe is tested first, so pending data is not served once the server is
        // stopping.
        if (ready < 0 || fds[1].revents) return false;
        // Any event counts, a hang-up included; the following recv or accept4 then reports what
        // happened.
        if (fds[0].revents) return true;
    }
}

bool FakeHttpServer::pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return true;
    pollfd stop = {stop_read_fd_, POLLIN, 0};
    // poll returns 0 only after the full time, so a stop cuts the delay short and yields false.
    return ::poll(&stop, 1, static_cast<int>(duration.count())) == 0;
}

void FakeHttpServer::stall(Connection& connection) {
    // Holds the connection open, noticing when the client goes away.
    char scratch[4096];
    while (wait_readable(connection.fd)) {
        // The bytes are thrown away; only the end matters, which is 0 for a close by the client
        // and negative for an error.
        ssize_t got = ::recv(connection.fd, scratch, sizeof scratch, 0);
        if (got <= 0) return;
    }
}

void FakeHttpServer::accept_loop() {
    int next_id = 0;
    while (wait_readable(listen_fd_)) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->id = ++next_id;
        // Moving the unique_ptr into the list leaves the Connection at its address, so the
        // thread's pointer stays valid when the vector grows.
        Connection* raw = connection.get();
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // the connection closes with `connection`
        connections_.push_back(std::move(connection));
        // After serve returns, shutdown shows the client the end at once. The descriptor stays
        // open until the Connection is destroyed, so its number cannot be reused meanwhile.
        raw->thread = std::thread([this, raw] {
            serve(*raw);
            ::shutdown(raw->fd, SHUT_RDWR);
            {
                std::lock_guard lock(mutex_);
                raw->ended = true;
            }
            changed_.notify_all();
        });
    }
}

namespace {

// Sends everything or reports that the client is gone.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default kill the process.
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

void FakeHttpServer::serve(Connection& connection) {
    // Kept across requests: one recv may bring the start of the next request, which the next round
    // then parses.
    std::string buffer;
    char scratch[16384];
    // False when the server stops, the client closes or the read fails. serve then returns, and a
    // half-received request is not recorded.
    auto receive_more = [&] {
        if (!wait_readable(connection.fd)) return false;
        ssize_t got = ::recv(connection.fd, scratch, sizeof scratch, 0);
        if (got <= 0) return false;
        buffer.append(scratch, static_cast<std::size_t>(got));
        return true;
    };
    for (;;) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!receive_more()) return;
        }
        RecordedRequest request;
        request.connection = connection.id;
        // A view into `buffer`, valid only until the erase below; the request therefore gets
        // copies.
        std::string_view head(buffer.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        std::size_t first_blank = request_line.find(' ');
        std::size_t second_blank = request_line.find(' ', first_blank + 1);
        request.method = std::string(request_line.substr(0, first_blank));
        // In "POST /v1/x HTTP/1.1" the blanks are at 4 and 10, so the target is the 5 characters
        // from 5: "/v1/x".
        request.target =
            std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
        std::size_t content_length = 0;
        bool expects_continue = false;
        // line_end rests on the line break before the next header. The last header has none after
        // it within `head`, so it runs to the end and npos stops the loop.
        while (line_end != std::string_view::npos && line_end < head.size()) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string_view line = head.substr(
                start, line_end == std::string_view::npos ? head.npos : line_end - start);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            HttpHeader header{std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1)))};
            if (iequals(header.name, "content-length")) content_length = std::stoul(header.value);
            if (iequals(header.name, "expect") && iequals(header.value, "100-continue"))
                expects_continue = true;
            request.headers.push_back(std::move(header));
        }
        buffer.erase(0, head_end + 4);
        // Sent before the body is read, because such a client may hold the body back until it sees
        // this.
        if (expects_continue && !send_all(connection.fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        while (buffer.size() < content_length) {
            if (!receive_more()) return;
        }
        request.body = buffer.substr(0, content_length);
        buffer.erase(0, content_length);

        FakeResponse response;
        {
            // Recording and taking a response happen under one lock, so with responses queued
            // beforehand the nth recorded request gets the nth response, even across connections.
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
            if (queued_.empty()) {
                response = FakeResponse{.status = 404,
                                        .headers = {{"content-type", "text/plain"}},
                                        .body = "no response queued"};
            } else {
                response = std::move(queued_.front());
                queued_.pop_front();
            }
        }
        // Waiters are woken before the response goes out, so wait_for_requests succeeds even while
        // the response stalls.
        changed_.notify_all();
        if (!send_response(connection, response)) return;
    }
}

// True means the connection can carry another request; false makes serve return, which ends the
// connection.
bool FakeHttpServer::send_response(Connection& connection, const FakeResponse& response) {
    if (response.stall_before_head) {
        stall(connection);
        return false;
    }
    std::string head = fmt::format("HTTP/1.1 {} Fake Reason\r\n", response.status);
    for (const auto& h : response.headers) head += h.name + ": " + h.value + "\r\n";
    // The full length is announced even if the body is cut short: a 100-byte body with close_after
    // 10 promises 100 and sends 10.
    const std::size_t length =
        response.body.size() + response.repeated.size() * response.repeat_times;
    head += response.chunked ? "Transfer-Encoding: chunked\r\n"
                             : fmt::format("Content-Length: {}\r\n", length);
    head += "\r\n";
    if (!send_all(connection.fd, head)) return false;

    std::size_t limit = response.body.size();
    if (response.stall_after) limit = std::min(limit, *response.stall_after);
    if (response.close_after) limit = std::min(limit, *response.close_after);
    // A chunk_size of 0 sends everything in one piece. With a limit of 10, a chunk_size of 4 sends
    // 4, 4 and 2 bytes.
    std::size_t piece = response.chunk_size ? response.chunk_size : std::max<std::size_t>(limit, 1);
    for (std::size_t offset = 0; offset < limit; offset += piece) {
        // The delay falls between pieces, not before the first.
        if (offset > 0 && !pause(response.chunk_delay)) return false;
        std::string_view part =
            std::string_view(response.body).substr(offset, std::min(piece, limit - offset));
        // Each chunk starts with its size in hexadecimal: 26 bytes are preceded by "1a".
        std::string framed =
            response.chunked ? fmt::format("{:x}\r\n{}\r\n", part.size(), part) : std::string(part);
        if (!send_all(connection.fd, framed)) return false;
    }
    if (!response.repeated.empty()) {
        // Framed once and sent many times, so a huge body never has to exist in memory.
        const std::string framed =
            response.chunked
                ? fmt::format("{:x}\r\n{}\r\n", response.repeated.size(), response.repeated)
                : response.repeated;
        for (std::size_t round = 0; round < response.repeat_times; ++round) {
            // A client that gave up closes the connection, which fails the send.
            if (!send_all(connection.fd, framed)) return false;
        }
    }
    // Leaves before the final chunk is sent, so a chunked body stays visibly unfinished. If both
    // are set, closing wins over stalling.
    if (response.close_after) return false;
    if (response.stall_after) {
        stall(connection);
        return false;
    }
    if (!response.chunked) return true;
    // The zero-size chunk ends the body. end_delay holds it back, so the client can have all the
    // data without yet knowing that it is complete.
    return pause(response.end_delay) && send_all(connection.fd, "0\r\n\r\n");
}

}  // namespace moxel::testing
