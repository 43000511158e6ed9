/*
 * Serves one browser redirect on a loopback socket and turns it into the login's code text. A
 * single loop accepts connections, collects their request lines and hands the first complete one
 * to a page function, which decides both the browser's reply and the caller's result. The sockets
 * do not block, so the loop can look at the cancel token between polls. A worker class runs such a
 * server on its own thread and passes its result, or the text of an exception, through a channel.
 */
#include "auth/src/login/callback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "auth/src/oauth/form_query.h"
#include "fmt/format.h"
#include "platform/src/system_error_text.h"

namespace moxel {

namespace {

// The longest sleep in poll, and so about how long a cancel can go unnoticed.
constexpr std::chrono::milliseconds kPollStep{50};
constexpr std::size_t kRequestLineLimit = 8192;
// How long a connection may take to send its request line, and how many may wait at once.
constexpr std::chrono::seconds kRequestLineTimeout{10};
constexpr std::size_t kPendingConnectionLimit = 16;

// One decision for two readers: status and body go to the browser, while the result goes to the
// waiting login.
struct Page {
    std::string_view status;
    std::string body;
    Result<std::string> result;
};

using DecidePage = std::function<Page(const UrlParts& target)>;

// The second word of the line split at runs of white space.
std::optional<std::string> request_target(std::string_view line) {
    // "GET /callback?code=a HTTP/1.1" gives "/callback?code=a". A line with a single word has no
    // target, and a target that ends the line without a version is still accepted.
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    std::size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return std::nullopt;
    start = line.find_first_of(kBlanks, start);
    if (start == std::string_view::npos) return std::nullopt;
    start = line.find_first_not_of(kBlanks, start);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = line.find_first_of(kBlanks, start);
    return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

// A send may take only part of the reply, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL makes a closed peer an error return; without it SIGPIPE would by default end the
// process.
void write_reply(int fd, const Page& page) {
    const std::string reply = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        page.status, page.body.size(), page.body);
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser went away; nothing to tell it
        sent += static_cast<std::size_t>(n);
    }
}

// A connection whose request line is still being read.
struct PendingConnection {
    UniqueFd fd;
    std::string line;
    // Set once on accepting and not moved by later bytes, so a peer that sends one byte at a time
    // gains no extra time.
    std::chrono::steady_clock::time_point deadline;
};

// Reads what `connection` has now. True when its request line is complete: up to and including
// the first line feed, 8192 bytes, or what came before the peer closed. `dropped` is set when the
// connection ended without a byte or failed: it is no request at all.
bool read_line_part(PendingConnection& connection, bool& dropped) {
    char buffer[512];
    // The room is never zero here, because a line that reaches the limit counts as complete and is
    // not read again. With a zero room recv would return 0 and look like a closed peer.
    const std::size_t room = std::min(sizeof buffer, kRequestLineLimit - connection.line.size());
    const ssize_t got = ::recv(connection.fd.get(), buffer, room, 0);
    if (got < 0) {
        // Nothing to read after all; the connection stays pending for the next poll.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return false;
        dropped = true;
        return false;
    }
    if (got == 0) {
        dropped = connection.line.empty();
        return !dropped;
    }
    connection.line.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = connection.line.find('\n');
    if (end != std::string::npos) {
        // One read can bring headers along with the request line. They are cut off, since only the
        // target is used.
        connection.line.resize(end + 1);
        return true;
    }
    return connection.line.size() >= kRequestLineLimit;
}

// Answers the request line of `connection` (when it makes a URL) and gives the server's result.
Result<std::string> answer(PendingConnection& connection, const DecidePage& decide) {
    // The first complete line settles the server's result, whether it is usable or not. Without a
    // target that parses, the connection gets no reply.
    const auto target = request_target(connection.line);
    if (!target) return fail("malformed callback request");
    // A request line normally carries only path and query, so a scheme and host are put in front
    // to let the URL parser take it.
    auto url = parse_absolute_url("http://127.0.0.1" + *target);
    if (!url) return fail(url.error());
    Page page = decide(*url);
    // The socket was accepted as non-blocking, and write_reply gives up on any error but EINTR.
    // Back in blocking mode, a full send buffer makes it wait instead of cutting the reply short.
    const int flags = ::fcntl(connection.fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(connection.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    write_reply(connection.fd.get(), page);
    return std::move(page.result);
}

// Connections are read side by side: a peer that connects and sends nothing (a browser's
// preconnect) must not hold the server while the real redirect waits behind it. Such a
// connection is closed after a short while, or when newer ones need its place.
Result<std::string> serve_one(CallbackListener listener, const CancelToken& cancel,
                              const DecidePage& decide) {
    std::vector<PendingConnection> pending;
    std::vector<pollfd> entries;
    while (true) {
        if (cancel.is_cancelled()) return fail(std::string(kCallbackCancelled));
        // Takes in all waiting connections before polling. An empty queue, an interrupted call or
        // a peer that already left ends this inner loop; other errors, such as running out of
        // descriptors, end the server.
        while (true) {
            const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                    errno == ECONNABORTED)
                    break;
                return fail(system_error_text(errno));
            }
            // New connections go to the back and removals keep the order, so the front is the
            // oldest. With 16 pending, the 17th takes the place of that one.
            if (pending.size() == kPendingConnectionLimit) pending.erase(pending.begin());
            pending.push_back(
                {UniqueFd(fd), {}, std::chrono::steady_clock::now() + kRequestLineTimeout});
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(pending, [&](const PendingConnection& c) { return c.deadline <= now; });

        // Entry 0 is the listener, so pending[i] belongs to entries[i + 1]. The list is rebuilt
        // each round because `pending` may have changed, and it must not grow between here and the
        // loop below.
        entries.assign(1, pollfd{.fd = listener.fd(), .events = POLLIN, .revents = 0});
        for (const auto& connection : pending)
            entries.push_back({.fd = connection.fd.get(), .events = POLLIN, .revents = 0});
        const int ready =
            ::poll(entries.data(), entries.size(), static_cast<int>(kPollStep.count()));
        if (ready < 0 && errno != EINTR) return fail(system_error_text(errno));
        // A timeout or an interrupted poll goes back to the top, where the cancel token and the
        // deadlines are looked at again.
        if (ready <= 0) continue;

        // Goes backwards because erasing index i moves only the later elements, which have been
        // visited already; the indexes still to come keep matching `entries`.
        for (std::size_t i = pending.size(); i-- > 0;) {
            // Hang-ups and errors also set revents, so they reach recv, which tells a closed peer
            // from a failed one.
            if (entries[i + 1].revents == 0) continue;
            bool dropped = false;
            if (read_line_part(pending[i], dropped)) return answer(pending[i], decide);
            if (dropped) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// An "error" value is reported before code and state are looked at. The path is not checked here,
// unlike in codex_page.
Page anthropic_page(const UrlParts& target, std::string_view expected_state) {
    const FormPairs query = parse_form_query(target.query);
    if (auto error = last_form_value(query, "error")) {
        return {"400 Bad Request", "Authorization failed: " + *error,
                fail("OAuth authorization error: " + *error)};
    }
    const auto code = last_form_value(query, "code");
    if (!code) {
        return {"400 Bad Request", "Missing authorization code.",
                fail("no authorization code in callback")};
    }
    // A redirect without the state cannot be told from one that another page sent.
    const auto state = last_form_value(query, "state");
    if (!state || *state != expected_state)
        return {"400 Bad Request", "State mismatch.", fail("OAuth state mismatch")};
    // Code "a" and state "b" give "a#b", the form that exchange_anthropic_code splits.
    return {"200 OK", "Authorization complete. You may close this tab.", *code + "#" + *state};
}

// Checks the path, then the state, then the code, so a request with a wrong state is told nothing
// about its code. The result is the code alone, without the state.
Page codex_page(const UrlParts& target, std::string_view expected_state) {
    auto failure = [](std::string_view status, std::string body) {
        // Built before `body` is moved into the page; the other way round the failure text could
        // lose its detail.
        Result<std::string> result = fail("OAuth callback error: " + body);
        return Page{status, std::move(body), std::move(result)};
    };
    if (target.path != "/auth/callback")
        return failure("404 Not Found", "Callback route not found.");
    const FormPairs query = parse_form_query(target.query);
    const auto state = last_form_value(query, "state");
    if (!state || *state != expected_state) return failure("400 Bad Request", "State mismatch.");
    auto code = last_form_value(query, "code");
    if (!code) return failure("400 Bad Request", "Missing authorization code.");
    return {"200 OK", "OpenAI authentication completed. You can close this window.",
            std::move(*code)};
}

}  // namespace

Result<CallbackListener> CallbackListener::bind(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fail(system_error_text(errno));
    // The connection of the previous login lingers in TIME_WAIT for a minute; a retry must still
    // bind. A port another program listens on stays refused.
    const int reuse = 1;
    // The option has to be set before bind to have an effect on it.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return fail(system_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(system_error_text(errno));
    if (::listen(fd.get(), 8) != 0) return fail(system_error_text(errno));
    // The port is read back from the socket because port 0 lets the system choose one; the
    // listener then holds the real number.
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(system_error_text(errno));
    return CallbackListener(std::move(fd), ntohs(address.sin_port));
}

Result<std::string> serve_anthropic_callback(CallbackListener listener,
                                             std::string_view expected_state,
                                             const CancelToken& cancel) {
    return serve_one(std::move(listener), cancel, [&](const UrlParts& target) {
        return anthropic_page(target, expected_state);
    });
}

Result<std::string> serve_anthropic_callback(std::string_view expected_state,
                                             const CancelToken& cancel) {
    auto listener = CallbackListener::bind(kAnthropicCallbackPort);
    if (!listener) return fail(listener.error());
    return serve_anthropic_callback(std::move(*listener), expected_state, cancel);
}

Result<std::string> serve_codex_callback(CallbackListener listener, std::string_view expected_state,
                                         const CancelToken& cancel) {
    return serve_one(std::move(listener), cancel,
                     [&](const UrlParts& target) { return codex_page(target, expected_state); });
}

Result<std::string> serve_codex_callback(std::string_view expected_state,
                                         const CancelToken& cancel) {
    auto listener = CallbackListener::bind(kCodexCallbackPort);
    if (!listener) return fail(listener.error());
    return serve_codex_callback(std::move(*listener), expected_state, cancel);
}

std::string callback_join_error(const std::exception_ptr& failure) {
    // No exception means that the channel closed without a result.
    if (!failure) return "task was cancelled";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return fmt::format("task panicked: {}", error.what());
    } catch (...) {
        return "task panicked";
    }
}

CallbackWorker::CallbackWorker(std::function<Result<std::string>()> serve) {
    auto [sender, receiver] = make_channel<Result<std::string>>();
    result_ = std::move(receiver);
    thread_ = std::jthread([serve = std::move(serve), sender = std::move(sender)] {
        // An exception that left the thread function would call std::terminate. It is sent as a
        // failed result instead, so the waiting side gets an answer either way.
        try {
            sender.send(serve());
        } catch (...) {
            sender.send(fail(callback_join_error(std::current_exception())));
        }
    });
}

std::optional<Result<std::string>> CallbackWorker::wait_for(std::chrono::milliseconds timeout) {
    bool closed = false;
    auto result = result_.recv_for(timeout, &closed);
    // Separates the two empty cases: a timeout returns none and the caller may ask again, while a
    // closed channel can bring no result any more and becomes a failure.
    if (!result && closed) return fail(callback_join_error(nullptr));
    return result;
}

// Blocks without a time limit, so the server must be able to end by a request or its cancel token.
Result<std::string> CallbackWorker::wait() {
    auto result = result_.recv();
    if (!result) return fail(callback_join_error(nullptr));
    return std::move(*result);
}

}  // namespace moxel
