/*
 * Tests the Anthropic login piece by piece and then as a whole. The first tests call the address,
 * parsing and exchange functions directly. The AnthropicLoginTask tests run the login on a thread
 * of its own, feed it a pasted text, a browser callback or a cancellation, and check the events it
 * sends and the requests that reach a local fake server.
 */
#include "auth/src/login/anthropic_login.h"

#include <gtest/gtest.h>

#include <thread>

#include "ai/src/message.h"
#include "auth/src/oauth/form_query.h"
#include "login_test_support.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;
using testing::json_answer;

// The extra "token_type" key shows that unknown keys do not disturb the reading.
constexpr std::string_view kTokenAnswer =
    R"({"refresh_token":"r1","access_token":"a1","expires_in":3600,"token_type":"Bearer"})";

// The whole address is compared as one text, so the order of the pairs and their escaping both
// count: the blanks between scopes become "+" and each ":" becomes "%3A".
TEST(AnthropicLogin, AuthorizeAddressCarriesEightPairsInOrder) {
    const std::string url = anthropic_authorize_url("CH", "ST");
    EXPECT_EQ(url,
              "https://claude.ai/oauth/authorize?code=true"
              "&client_id=9d1c250a-e61b-44d9-88ed-5944d1962f5e&response_type=code"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A53692%2Fcallback"
              "&scope=org%3Acreate_api_key+user%3Aprofile+user%3Ainference"
              "+user%3Asessions%3Aclaude_code+user%3Amcp_servers+user%3Afile_upload"
              "&code_challenge=CH&code_challenge_method=S256&state=ST");
    const AnthropicLoginStart start = begin_anthropic_login();
    EXPECT_EQ(start.verifier.size(), 43u);
    EXPECT_EQ(start.state.size(), 22u);
    EXPECT_NE(start.url.find("&state=" + start.state), std::string::npos);
    // The verifier must stay out of the address; only the challenge made from it may appear there.
    EXPECT_EQ(start.url.find(start.verifier), std::string::npos);
}

// A code and its state are joined as "A#B", the same form a user may paste. A state without a code
// gives nothing, and of two codes the last one counts.
TEST(AnthropicLogin, CallbackQueriesAndPastedTexts) {
    const std::pair<std::string_view, std::optional<std::string>> queries[] = {
        {"code=A&state=B", "A#B"},
        {"code=A", "A"},
        {"state=B", std::nullopt},
        {"code=A&code=C", "C"}};
    for (const auto& [query, code] : queries)
        EXPECT_EQ(parse_anthropic_callback(query), code) << query;

    // Text that yields no code comes back as it was, apart from blanks trimmed at the ends.
    // "xcode=" contains "code=" but has another key, so it must not be taken for a query.
    const std::pair<std::string_view, std::string_view> pasted[] = {
        {"http://localhost:53692/callback?code=A&state=B", "A#B"},
        {"https://example.com/nothing-here", "https://example.com/nothing-here"},
        {"A#B", "A#B"},
        {"code=A&state=B", "A#B"},
        {"xcode=", "xcode="},
        {"  bare-code \n", "bare-code"},
    };
    for (const auto& [text, code] : pasted)
        EXPECT_EQ(anthropic_code_from_pasted(text), code) << text;
}

// Covers the three shapes of a code: with a state, with an empty state after "#", and without "#".
// Only the last leaves the "state" key out of the body.
TEST(AnthropicLogin, ExchangeSendsTheCodeAndTheStateItCarries) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"A#B", R"("code":"A","client_id")"},
        {"A#", R"("code":"A","client_id")"},
        {"A", R"("code":"A","client_id")"},
    };
    // Entry i belongs to cases[i]; keep both lists in the same order.
    const std::string_view tails[] = {R"("code_verifier":"V","state":"B"})",
                                      R"("code_verifier":"V","state":""})",
                                      R"("code_verifier":"V"})"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A new server for each case makes requests().at(0) the request of that case.
        FakeHttpServer server;
        server.respond(json_answer(std::string(kTokenAnswer)));
        const std::int64_t before = now_millis();
        auto fields =
            exchange_anthropic_code(cases[i].first, "V", server.url() + "/v1/oauth/token");
        ASSERT_TRUE(fields) << fields.error();
        EXPECT_EQ(fields->refresh, "r1");
        EXPECT_EQ(fields->access, "a1");
        // Only a lower bound can be checked, since the clock moves on after `before` is read: 3600
        // s less the margin leaves at least 3300000 ms.
        EXPECT_GE(fields->expires, before + 3600000 - 300000);
        const auto request = server.requests().at(0);
        EXPECT_EQ(request.target, "/v1/oauth/token");
        EXPECT_EQ(request.header("content-type"), "application/json");
        // The body is compared as text, so the order of its keys is part of what is tested.
        EXPECT_TRUE(request.body.starts_with(R"({"grant_type":"authorization_code",)"))
            << request.body;
        EXPECT_NE(request.body.find(cases[i].second), std::string::npos) << request.body;
        EXPECT_TRUE(request.body.ends_with(tails[i])) << request.body;
    }
}

TEST(AnthropicLogin, ExchangeFailures) {
    FakeHttpServer server;
    server.respond(json_answer("{}", 401));
    // This answer lacks refresh_token, so the second exchange gets past the status check and fails
    // in decoding.
    server.respond(json_answer(R"({"access_token":"a","expires_in":1})"));
    const std::string url = server.url() + "/t";
    EXPECT_EQ(exchange_anthropic_code("A", "V", url),
              fail("Token exchange failed: 401 Unauthorized"));
    EXPECT_EQ(exchange_anthropic_code("A", "V", url), fail("error decoding response body"));
}

// Wires run_anthropic_login to channels and a fake server. A test queues the server's answer and
// changes endpoints_ first, then calls start(), acts as the user or browser, and calls finish()
// for the events.
class AnthropicLoginTask : public ::testing::Test {
  protected:
    AnthropicLoginTask() {
        auto [sender, receiver] = make_channel<LoginEvent>();
        events_ = std::move(sender);
        received_ = std::move(receiver);
        auto [paste_sender, paste_receiver] = make_channel<std::string>();
        paste_ = std::move(paste_sender);
        pasted_ = std::move(paste_receiver);
        auto listener = CallbackListener::bind(0);  // learns a free port, then frees it
        endpoints_.callback_port = listener->port();
        endpoints_.token_url = server_.url() + "/v1/oauth/token";
    }

    // Call it once per test, because pasted_ is moved into the login.
    void start() {
        task_ = std::jthread([this] {
            run_anthropic_login("VER", "S", events_, cancel_, callback_cancel_, std::move(pasted_),
                                endpoints_);
            events_.close();
        });
    }
    // Waits for the login to return before draining, so the list is complete. A test that gives
    // the login no reason to end would hang here.
    std::vector<LoginEvent> finish() {
        task_.join();
        return testing::drain(received_);
    }

    FakeHttpServer server_;
    AnthropicLoginEndpoints endpoints_;
    LoginEventSender events_;
    Receiver<LoginEvent> received_;
    Sender<std::string> paste_;
    Receiver<std::string> pasted_;
    CancelToken cancel_;
    // Made from cancel_, which must therefore be declared before it.
    CancelToken callback_cancel_ = cancel_.child();
    // Declared last so that it is destroyed first: its destructor joins the thread while the
    // members the thread uses still exist.
    std::jthread task_;
};

// The blanks around the pasted address are dropped, and its code and state reach the exchange
// separately.
TEST_F(AnthropicLoginTask, PastedRedirectIsExchanged) {
    server_.respond(json_answer(std::string(kTokenAnswer)));
    start();
    paste_.send(" http://localhost:53692/callback?code=C1&state=S2 ");
    const auto events = finish();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<LoginProgress>(events[0]).text, "Exchanging authorization code…");
    const auto& success = std::get<LoginSuccess>(events[1]);
    EXPECT_EQ(success.provider, "anthropic");
    EXPECT_EQ(success.credential.access, "a1");
    const std::string body = server_.requests().at(0).body;
    EXPECT_NE(body.find(R"("code":"C1")"), std::string::npos);
    EXPECT_NE(body.find(R"("code_verifier":"VER","state":"S2")"), std::string::npos);
    // Nothing in the test cancels this token, so the login must have done it.
    EXPECT_TRUE(callback_cancel_.is_cancelled());
}

TEST_F(AnthropicLoginTask, CallbackCodeIsExchanged) {
    server_.respond(json_answer(std::string(kTokenAnswer)));
    start();
    std::string reply;
    while (reply.empty()) {  // until the server listens
        // The login opens its port on the other thread, so early attempts may find nobody
        // listening and are repeated.
        reply = testing::send_to_callback(endpoints_.callback_port,
                                          "GET /callback?code=K&state=S HTTP/1.1\r\n");
        if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto events = finish();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<LoginSuccess>(events[1]).credential.refresh, "r1");
    EXPECT_NE(server_.requests().at(0).body.find(R"("code":"K")"), std::string::npos);
}

TEST_F(AnthropicLoginTask, CancelledBeforeAnything) {
    // Cancelled before the thread starts, so the outcome does not depend on timing.
    cancel_.cancel();
    start();
    EXPECT_EQ(testing::failure_text(finish()), "Login cancelled");
}

TEST_F(AnthropicLoginTask, DroppedPasteSenderFails) {
    start();
    // Closing the channel without sending a text must end the login with an error, not leave it
    // waiting.
    paste_.close();
    EXPECT_EQ(testing::failure_text(finish()), "manual input dropped");
}

TEST_F(AnthropicLoginTask, TakenPortFailsAtOnce) {
    // This listener holds the port until the test ends, so the login cannot bind it.
    auto taken = CallbackListener::bind(0);
    ASSERT_TRUE(taken);
    endpoints_.callback_port = taken->port();
    start();
    EXPECT_EQ(testing::failure_text(finish()), "Address already in use");
    // No request arrived, so the failure came before any exchange.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AnthropicLoginTask, CancelDuringExchange) {
    testing::FakeResponse stalled = json_answer("");
    // Holds back the answer's head so that the exchange is still waiting when the cancellation
    // comes.
    stalled.stall_before_head = true;
    server_.respond(stalled);
    start();
    paste_.send("A#B");
    // Without this wait the cancellation could arrive before the exchange had begun, and the test
    // would cover another path.
    ASSERT_TRUE(server_.wait_for_requests(1));
    cancel_.cancel();
    EXPECT_EQ(testing::failure_text(finish()), "Login cancelled");
}

}  // namespace
}  // namespace moxel
