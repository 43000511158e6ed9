/*
 * Runs the small local HTTP server that receives the OAuth redirect, in its Anthropic and Codex
 * forms, and checks both sides of the exchange: the page sent back and the result handed to the
 * login. A listener is bound first, usually to port 0 so that the system picks a free one, and is
 * then moved into the serving call, which consumes it. The Anthropic form returns the code and
 * state joined by "#", the Codex form the code alone. The later tests cover the worker that runs a
 * server in the background and the form and URL parsing used on redirects.
 */
#include "auth/src/login/callback_server.h"

#include <gtest/gtest.h>

#include <future>

#include "auth/src/oauth/form_query.h"
#include "login_test_support.h"

namespace moxel {
namespace {

using testing::send_to_callback;

struct Served {
    std::string reply;
    Result<std::string> result;
    std::uint16_t port = 0;
};

enum class Server { Anthropic, Codex };

// One server with the expected state "S", serving on a port of its own.
struct RunningServer {
    std::uint16_t port = 0;
    // Comes from std::async, so its destructor blocks until the server ends. A test that starts a
    // server must therefore also send it a request that finishes it.
    std::future<Result<std::string>> result;
};

RunningServer start_server(Server kind) {
    // Binding happens here and not in the task, so the port is known when the function returns.
    auto listener = CallbackListener::bind(0);
    EXPECT_TRUE(listener) << listener.error();
    const std::uint16_t port = listener->port();
    // The async policy is needed: a deferred task would not start until get(), while the client
    // would already be waiting for its reply. The lambda is mutable because the listener is moved
    // out of it.
    auto result = std::async(std::launch::async, [kind, listener = std::move(*listener)]() mutable {
        // Ended by the request it gets: nothing cancels it.
        const CancelToken never;
        return kind == Server::Anthropic ? serve_anthropic_callback(std::move(listener), "S", never)
                                         : serve_codex_callback(std::move(listener), "S", never);
    });
    return {port, std::move(result)};
}

// Runs one server and sends it `request`.
Served serve(Server kind, const std::string& request) {
    RunningServer server = start_server(kind);
    std::string reply = send_to_callback(server.port, request);
    // Braced initialisers run left to right. By this point the reply has been read, so get() only
    // waits for the server to finish.
    return {std::move(reply), server.result.get(), server.port};
}

std::string reply_with(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(CallbackServer, AnthropicPagesAndResults) {
    struct Case {
        std::string target;
        std::string status;
        std::string body;
        Result<std::string> result;
    };
    const std::string complete = "Authorization complete. You may close this tab.";
    // The path does not matter to this server. An "error" parameter is reported before the state
    // and the code are looked at: its row has a code and no state, yet gives the authorization
    // error. With two codes the last one counts, and "a%2Bb+c" decodes to "a+b c".
    const Case cases[] = {
        {"/callback?code=abc&state=S", "200 OK", complete, "abc#S"},
        {"/anything?code=abc&state=S", "200 OK", complete, "abc#S"},
        // A redirect without the state is refused like a wrong one.
        {"/anything?code=abc", "400 Bad Request", "State mismatch.", fail("OAuth state mismatch")},
        {"/callback?error=access_denied&code=abc", "400 Bad Request",
         "Authorization failed: access_denied", fail("OAuth authorization error: access_denied")},
        {"/callback?state=S", "400 Bad Request", "Missing authorization code.",
         fail("no authorization code in callback")},
        {"/callback?code=abc&state=other", "400 Bad Request", "State mismatch.",
         fail("OAuth state mismatch")},
        {"/callback?code=1&code=2&state=S", "200 OK", complete, "2#S"},
        {"/callback?code=a%2Bb+c&state=S", "200 OK", complete, "a+b c#S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Served served =
            serve(Server::Anthropic, "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(served.reply, reply_with(c.status, c.body));
        EXPECT_EQ(served.result, c.result);
    }
    // reply_with computes the length from the same string, so this pins the Content-Length
    // separately.
    EXPECT_EQ(complete.size(), 47u);
}

TEST(CallbackServer, CodexPagesAndResults) {
    const std::string mismatch = "OAuth callback error: State mismatch.";
    // Here the path must match exactly: a trailing slash or a capital letter gives 404. A missing
    // state and a wrong one get the same error.
    const std::tuple<std::string, std::string, Result<std::string>> cases[] = {
        {"/auth/callback?code=abc&state=S", "200 OK", "abc"},
        {"/auth/callback?code=abc", "400 Bad Request", fail(mismatch)},
        {"/auth/callback?code=abc&state=T", "400 Bad Request", fail(mismatch)},
        {"/auth/callback/?code=abc&state=S", "404 Not Found",
         fail("OAuth callback error: Callback route not found.")},
        {"/Auth/callback?code=abc&state=S", "404 Not Found",
         fail("OAuth callback error: Callback route not found.")},
        {"/auth/callback?state=S", "400 Bad Request",
         fail("OAuth callback error: Missing authorization code.")},
        {"/auth/callback?code=a%2Bb&state=S", "200 OK", "a+b"},
        {"/auth/callback?code=a+b&state=S", "200 OK", "a b"},
    };
    for (const auto& [target, status, result] : cases) {
        SCOPED_TRACE(target);
        const Served served = serve(Server::Codex, "GET " + target + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(served.reply.starts_with("HTTP/1.1 " + status + "\r\n")) << served.reply;
        EXPECT_EQ(served.result, result);
    }
    // The request has neither headers nor the closing blank line, so the request line alone must
    // be enough to get the full page.
    EXPECT_EQ(serve(Server::Codex, "GET /auth/callback?code=x&state=S HTTP/1.1\r\n").reply,
              reply_with("200 OK", "OpenAI authentication completed. You can close this window."));
}

TEST(CallbackServer, RequestsThatGiveNoPage) {
    // None of these has a target. The server closes without sending a byte and the login ends with
    // an error, unlike a connection that sends nothing at all, which the server passes over.
    for (const std::string request : {"GET\r\n", "GET", "\r\n"}) {
        const Served served = serve(Server::Anthropic, request);
        EXPECT_EQ(served.reply, "");
        EXPECT_EQ(served.result, fail("malformed callback request"));
    }
    // A target that makes no URL is refused with the URL parser's text.
    const Served bad = serve(Server::Codex, "GET :99999/auth/callback HTTP/1.1\r\n");
    EXPECT_EQ(bad.reply, "");
    EXPECT_FALSE(bad.result);
}

// A peer that connects and sends nothing (a browser's preconnect), and one that connects and goes
// away, do not keep the redirect that follows them from its answer.
TEST(CallbackServer, IdleConnectionsDoNotHoldTheRedirect) {
    RunningServer server = start_server(Server::Anthropic);
    const std::uint16_t port = server.port;
    // Stays open until the end of the test. A server that read its connections strictly one after
    // the other would be stuck on this one.
    const int idle = testing::connect_to_callback(port);
    ASSERT_GE(idle, 0);
    EXPECT_EQ(send_to_callback(port, ""), "");
    const std::string reply = send_to_callback(port, "GET /callback?code=K&state=S HTTP/1.1\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_EQ(server.result.get(), "K#S");
    ::close(idle);
}

// A login right after another one binds the port again although the served connection of the
// first still lingers (TIME_WAIT).
TEST(CallbackServer, ARetryBindsThePortAgain) {
    const Served first = serve(Server::Anthropic, "GET /callback?code=K&state=S HTTP/1.1\r\n");
    ASSERT_EQ(first.result, "K#S");
    auto again = CallbackListener::bind(first.port);
    // This works because the first listener is gone and only its old connection remains. A port
    // with a live listener is refused, as the next test shows.
    EXPECT_TRUE(again) << again.error();
}

TEST(CallbackServer, TakenPortFailsAtOnce) {
    auto first = CallbackListener::bind(0);
    ASSERT_TRUE(first);
    auto second = CallbackListener::bind(first->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Address already in use");
}

TEST(CallbackServer, CancelEndsTheWaitAndTheWorker) {
    auto listener = CallbackListener::bind(0);
    ASSERT_TRUE(listener);
    CancelToken parent;
    const CancelToken cancel = parent.child();
    // The shared_ptr lets a lambda that is not mutable move the listener out, so the lambda can do
    // its work only once. The token is captured by reference and declared before the worker, so it
    // outlives it.
    CallbackWorker worker(
        [&cancel, listener = std::make_shared<CallbackListener>(std::move(*listener))] {
            return serve_anthropic_callback(std::move(*listener), "S", cancel);
        });
    // A zero wait just asks whether the result is there. It has to be false, since no request has
    // come and nothing is cancelled yet.
    EXPECT_FALSE(worker.wait_for(std::chrono::milliseconds(0)));
    // Cancelling the parent reaches the server through the child token, which ends a wait that no
    // connection would have ended.
    parent.cancel();
    EXPECT_EQ(worker.wait(), fail("callback server cancelled"));
}

TEST(CallbackServer, WorkerTurnsAnExceptionIntoAnError) {
    // An exception leaving a plain thread would end the process; the worker hands its text to the
    // waiting side as an ordinary error.
    CallbackWorker worker([]() -> Result<std::string> { throw std::runtime_error("boom"); });
    EXPECT_EQ(worker.wait(), fail("task panicked: boom"));
    EXPECT_EQ(callback_join_error(nullptr), "task was cancelled");
}

TEST(FormQuery, ReadsAndWritesFormEncoding) {
    // The empty part between "&&" gives no pair, "c" gets an empty value, "+" becomes a space, and
    // the invalid escape "%zz" is kept as it stands. Repeated names stay in order, which is what
    // lets last_form_value pick "2" for "a".
    const FormPairs pairs = parse_form_query("a=1&&b=x+y%2Fz&c&a=2&bad=%zz");
    EXPECT_EQ(pairs,
              (FormPairs{{"a", "1"}, {"b", "x y/z"}, {"c", ""}, {"a", "2"}, {"bad", "%zz"}}));
    EXPECT_EQ(last_form_value(pairs, "a"), "2");
    EXPECT_EQ(last_form_value(pairs, "d"), std::nullopt);
    // Form encoding differs from plain URL encoding: a space becomes "+", "~" is escaped and "*"
    // is not. The letter é is escaped as its two UTF-8 bytes.
    EXPECT_EQ(form_encode_component("a b:c/d~*é"), "a+b%3Ac%2Fd%7E*%C3%A9");
    EXPECT_EQ(form_encode_pairs({{"k", "v w"}, {"x", ""}}), "k=v+w&x=");
}

TEST(FormQuery, AbsoluteUrls) {
    auto url = parse_absolute_url("http://localhost:53692/callback?code=A&state=B");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path, "/callback");
    EXPECT_EQ(url->query, "code=A&state=B");
    // Text without a scheme is no absolute URL, so a bare query or a bare code can be told apart
    // from a full address.
    EXPECT_FALSE(parse_absolute_url("code=A&state=B"));
    EXPECT_FALSE(parse_absolute_url("abc"));
}

}  // namespace
}  // namespace moxel
