/*
 * Checks that a request's own time limit ends it when the server stalls, with no cancel involved.
 * The three tests stall before the head, stall in the body and do not stall; the limit shows as
 * the same kinds of error as other failures, send_failed before the head and body_failed after it.
 */
#include <gtest/gtest.h>

#include "platform/src/http_client.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;

// The limit is 300 ms, below the 1000 ms allowed for connecting, so in the stalled tests it is the
// one that runs out.
HttpRequest limited_get(std::string url) {
    return HttpRequest{.method = "GET",
                       .url = std::move(url),
                       .headers = {},
                       .body = {},
                       .connect_timeout = std::chrono::milliseconds(1000),
                       .time_limit = std::chrono::milliseconds(300)};
}

TEST(HttpTimeLimit, StalledHeadFailsTheSendWithoutAnAbort) {
    FakeHttpServer server;
    server.respond({.stall_before_head = true});
    HttpExchange exchange = shared_http_client().start(limited_get(server.url()), CancelToken());
    auto head = exchange.wait_for_head();
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, HttpError::Kind::send_failed);
    EXPECT_FALSE(head.error().description.empty());
}

TEST(HttpTimeLimit, StalledBodyFailsTheRead) {
    FakeHttpServer server;
    // Five bytes arrive before the stall; they are not returned as a short success.
    server.respond({.body = "{\"partial\": true}", .stall_after = 5});
    HttpExchange exchange = shared_http_client().start(limited_get(server.url()), CancelToken());
    ASSERT_EQ(exchange.wait_for_head()->status, 200);
    auto body = exchange.read_body_text(1024);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, HttpError::Kind::body_failed);
}

TEST(HttpTimeLimit, AnswerWithinTheLimitIsRead) {
    // A request that sets no limit carries zero.
    EXPECT_EQ(HttpRequest{}.time_limit.count(), 0);
    FakeHttpServer server;
    server.respond({.body = "ok"});
    HttpExchange exchange = shared_http_client().start(limited_get(server.url()), CancelToken());
    ASSERT_EQ(exchange.wait_for_head()->status, 200);
    EXPECT_EQ(exchange.read_body_text(1024).value_or("<failed>"), "ok");
}

}  // namespace
}  // namespace moxel
