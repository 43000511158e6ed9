/*
 * Covers the Codex login from the authorize address to the stored credential, both through the
 * browser and with a device code. The fake server hands out its queued answers in order and
 * records the requests, so each test queues answers in exactly the sequence in which the login
 * asks for them. Polling goes through a timer that notes each wait, which lets the tests check the
 * intervals. Login events travel over a channel that is closed after the run and then drained.
 */
#include "auth/src/login/codex_login.h"

#include <gtest/gtest.h>

#include <thread>

#include "login_test_support.h"

namespace moxel {
namespace {

using std::chrono::milliseconds;
using testing::FakeHttpServer;
using testing::json_answer;

TEST(CodexLogin, AuthorizeAddress) {
    const std::string state = generate_codex_state();
    ASSERT_EQ(state.size(), 32u);
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The whole address is compared, so the order of the parameters is fixed too. Spaces in the
    // scope are written as %20 here, not as the "+" of form encoding.
    EXPECT_EQ(codex_authorize_url("CH", state),
              "https://auth.openai.com/oauth/authorize?response_type=code"
              "&client_id=app_EMoamEEZ73f0CkXaXp7hrann"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
              "&scope=openid%20profile%20email%20offline_access&code_challenge=CH"
              "&code_challenge_method=S256&id_token_add_organizations=true"
              "&codex_cli_simplified_flow=true&state=" +
                  state + "&originator=qo");
}

TEST(CodexLogin, PastedTexts) {
    // A paste may be the full address, a code and state joined by "#", a bare query or just the
    // code. In a query the last code wins, so "D" beats "C". "xcode=" contains "code=" only as the
    // end of another name, so it is taken whole as a code. Surrounding blanks are trimmed, and
    // nothing but blanks gives no code.
    const std::tuple<std::string_view, std::optional<std::string>, std::optional<std::string>>
        cases[] = {
            {"http://localhost:1455/auth/callback?code=C&state=S", "C", "S"},
            {"http://localhost:1455/auth/callback?code=C", "C", std::nullopt},
            {"C#T", "C", "T"},
            {"code=C&state=S&code=D", "D", "S"},
            {"xcode=", "xcode=", std::nullopt},
            {"  C  ", "C", std::nullopt},
            {" \t ", std::nullopt, std::nullopt},
        };
    for (const auto& [text, code, state] : cases) {
        const PastedCodexCode found = codex_code_from_pasted(text);
        EXPECT_EQ(found.code, code) << text;
        EXPECT_EQ(found.state, state) << text;
    }
}

TEST(CodexLogin, TokenAnswersAndTheExchange) {
    const auto partial = parse_codex_token_response(R"({"access_token":"a"})");
    ASSERT_TRUE(partial);
    // Only the access token is required. Without a refresh token the field is empty, and without a
    // lifetime the credential expires at the given time itself, 1000.
    EXPECT_EQ(codex_credential_from(*partial, 1000), (OAuthFields{"", "a", 1000}));
    const auto full =
        parse_codex_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":10})");
    // The lifetime is in seconds and the clock in milliseconds: 1000 + 10 * 1000 = 11000.
    EXPECT_EQ(codex_credential_from(*full, 1000), (OAuthFields{"r", "a", 11000}));
    EXPECT_FALSE(parse_codex_token_response(R"({"refresh_token":"r"})"));

    FakeHttpServer server;
    // One answer for each of the three exchanges below: a good one, a refusal by status, and a
    // success status whose body is not JSON.
    server.respond(json_answer(R"({"access_token":"a","refresh_token":"r","expires_in":10})"));
    server.respond(json_answer("{}", 400));
    server.respond(json_answer("not json"));
    const CodexLoginEndpoints endpoints{.issuer = server.url()};
    ASSERT_TRUE(exchange_codex_code("C", "V", "http://r", endpoints));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/oauth/token");
    // The token request is sent as JSON, with its keys in this order.
    EXPECT_EQ(
        request.body,
        R"({"grant_type":"authorization_code","code":"C","client_id":"app_EMoamEEZ73f0CkXaXp7hrann","redirect_uri":"http://r","code_verifier":"V"})");
    EXPECT_EQ(exchange_codex_code("C", "V", "http://r", endpoints),
              fail("Codex token exchange failed: 400 Bad Request"));
    EXPECT_EQ(exchange_codex_code("C", "V", "http://r", endpoints),
              fail("error decoding response body"));
}

// The browser login fed with a pasted text; the failure text, or "" for a success.
std::string browser_login_with(const std::string& pasted, FakeHttpServer& server) {
    auto [events, received] = make_channel<LoginEvent>();
    auto [paste, paste_receiver] = make_channel<std::string>();
    // Borrows a free port from the system, so the test does not depend on the login's usual port
    // being free. The number is read before the listener is dropped.
    auto listener = CallbackListener::bind(0);
    const CodexLoginEndpoints endpoints{.issuer = server.url(), .callback_port = listener->port()};
    listener = fail("released");  // frees the port for the login's own server
    CancelToken cancel;
    // Sent before the login starts; the channel keeps it until the login reads it. No browser
    // redirect ever arrives, so the paste is the one source of a code.
    paste.send(pasted);
    run_codex_browser_login("V", "S", events, cancel, cancel.child(), std::move(paste_receiver),
                            endpoints);
    // drain is called after the close, when no further event can follow.
    events.close();
    const auto all = testing::drain(received);
    if (!all.empty() && std::holds_alternative<LoginSuccess>(all.back())) {
        EXPECT_EQ(std::get<LoginSuccess>(all.back()).provider, "openai-codex");
        return "";
    }
    return testing::failure_text(all);
}

TEST(CodexLogin, BrowserLoginChecksThePastedState) {
    FakeHttpServer server;
    // Two answers for five logins: only the first two get as far as the token exchange. The others
    // must fail before any request goes out, which the final count confirms.
    server.respond(json_answer(R"({"access_token":"a"})"));
    server.respond(json_answer(R"({"access_token":"a"})"));
    EXPECT_EQ(browser_login_with("http://localhost:1455/auth/callback?code=C&state=S", server), "");
    // A paste without a state is accepted, whereas a redirect without one is refused; a state that
    // is present has to match.
    EXPECT_EQ(browser_login_with("http://localhost:1455/auth/callback?code=C", server), "");
    EXPECT_EQ(browser_login_with("http://localhost:1455/auth/callback?code=C&state=X", server),
              "State mismatch");
    EXPECT_EQ(browser_login_with("C#X", server), "State mismatch");
    EXPECT_EQ(browser_login_with("   ", server), "Missing authorization code");
    EXPECT_EQ(server.requests().size(), 2u);
}

class CodexDeviceLogin : public ::testing::Test {
  protected:
    // Runs one whole login and replaces events_ with what it sent. The server, the timer and the
    // token carry over between runs of one test, so recorded waits add up until they are cleared.
    Result<OAuthFields> run() {
        auto [events, received] = make_channel<LoginEvent>();
        auto outcome = run_codex_device_login(events, cancel_, {.issuer = server_.url()}, timer_);
        events.close();
        events_ = testing::drain(received);
        return outcome;
    }
    // The interval is inserted as raw JSON, so the caller decides whether it is a number, a quoted
    // string or something invalid.
    void respond_code(std::string interval) {
        server_.respond(
            json_answer(R"({"device_auth_id":"D","user_code":"U","interval":)" + interval + "}"));
    }
    // Answers the poll that finds the login confirmed and then the exchange. The code verifier
    // comes from the server in this flow, not from the login.
    void respond_tokens() {
        server_.respond(json_answer(R"({"authorization_code":"AC","code_verifier":"CV"})"));
        server_.respond(json_answer(R"({"access_token":"a","refresh_token":"r"})"));
    }

    FakeHttpServer server_;
    testing::RecordingPollTimer timer_;
    CancelToken cancel_;
    std::vector<LoginEvent> events_;
};

TEST_F(CodexDeviceLogin, PollsUntilConfirmedThenExchanges) {
    respond_code("\"5\"");
    server_.respond(json_answer("{}", 403));
    server_.respond(json_answer(R"({"error":"slow_down"})", 400));
    server_.respond(json_answer(R"({"error":{"code":"deviceauth_authorization_pending"}})", 400));
    respond_tokens();
    auto fields = run();
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ(fields->refresh, "r");
    // The first poll goes out without a wait. The 403 counts as pending and keeps 5 seconds,
    // slow_down adds 5 to make 10, and the pending error leaves it at 10. The error name is
    // understood both as a plain string and as a "code" inside an object.
    EXPECT_EQ(timer_.waits, (std::vector<milliseconds>{milliseconds(5000), milliseconds(10000),
                                                       milliseconds(10000)}));
    ASSERT_FALSE(events_.empty());
    const auto& code = std::get<LoginDeviceCode>(events_[0]);
    EXPECT_EQ(code.user_code, "U");
    EXPECT_EQ(code.verification_uri, server_.url() + "/codex/device");
    const auto requests = server_.requests();
    EXPECT_EQ(requests[0].body, R"({"client_id":"app_EMoamEEZ73f0CkXaXp7hrann"})");
    EXPECT_EQ(requests[1].target, "/api/accounts/deviceauth/token");
    EXPECT_EQ(requests[1].body, R"({"device_auth_id":"D","user_code":"U"})");
    EXPECT_NE(requests.back().body.find(R"("code":"AC")"), std::string::npos);
    EXPECT_NE(requests.back().body.find(server_.url() + "/deviceauth/callback"), std::string::npos);
}

TEST_F(CodexDeviceLogin, IntervalsAndBadCodeAnswers) {
    // Fractions are cut off and the result is at least one second: 2.9 gives 2 s, while 0.4 and 0
    // give 1 s. A quoted number may have blanks around it. Negative numbers, other types and
    // non-numeric text make the whole answer invalid.
    const std::pair<std::string, std::optional<milliseconds>> cases[] = {
        {"0", milliseconds(1000)},   {"0.4", milliseconds(1000)}, {"\" 7 \"", milliseconds(7000)},
        {"2.9", milliseconds(2000)}, {"-1", std::nullopt},        {"true", std::nullopt},
        {"\"x\"", std::nullopt},     {"null", std::nullopt},
    };
    for (const auto& [interval, wait] : cases) {
        SCOPED_TRACE(interval);
        timer_.waits.clear();
        respond_code(interval);
        if (wait) {
            // While polling, a 404 means "not confirmed yet", just like a 403. It forces exactly
            // one wait, which shows the interval that was read.
            server_.respond(json_answer("{}", 404));
            respond_tokens();
            ASSERT_TRUE(run());
            EXPECT_EQ(timer_.waits, std::vector<milliseconds>{*wait});
        } else {
            EXPECT_EQ(run(), fail("Invalid OpenAI Codex device code response"));
        }
    }
    server_.respond(json_answer(R"({"device_auth_id":"D","interval":1})"));
    EXPECT_EQ(run(), fail("Invalid OpenAI Codex device code response"));
}

TEST_F(CodexDeviceLogin, Failures) {
    // On the first request a 404 means that the server does not offer device login, so the same
    // status has a different meaning here than while polling.
    server_.respond(json_answer("", 404));
    EXPECT_EQ(run(), fail("OpenAI Codex device code login is not enabled for this server. Use "
                          "browser login or verify the server URL."));
    server_.respond(json_answer("", 502));
    EXPECT_EQ(run(), fail("OpenAI Codex device code request failed: 502 Bad Gateway"));
    respond_code("1");
    server_.respond(json_answer("<html>oops</html>", 500));
    EXPECT_EQ(run(), fail("OpenAI Codex device auth failed with status 500 Internal Server Error"));
    respond_code("1");
    // Confirmed, but without the code verifier that the exchange needs, so the login stops before
    // it.
    server_.respond(json_answer(R"({"authorization_code":"AC"})"));
    EXPECT_EQ(run(), fail("Invalid OpenAI Codex device auth token response"));
}

TEST_F(CodexDeviceLogin, TimesOutAfterFifteenMinutes) {
    // The limit is 900 seconds. After two waits of 400 only 100 are left, so the third wait is 100
    // and not 400.
    respond_code("400");
    for (int i = 0; i < 4; ++i) server_.respond(json_answer("{}", 403));
    EXPECT_EQ(run(), fail("Device flow timed out"));
    // The last wait is cut to the time left before the deadline.
    EXPECT_EQ(timer_.waits, (std::vector<milliseconds>{milliseconds(400000), milliseconds(400000),
                                                       milliseconds(100000)}));
}

TEST_F(CodexDeviceLogin, CancelEndsThePolling) {
    respond_code("1");
    server_.respond(json_answer("{}", 403));
    // Cancelled before the run begins. The pending answer must not lead to more polling, and the
    // error differs from that of a timeout.
    cancel_.cancel();
    EXPECT_EQ(run(), fail("Login cancelled"));
}

}  // namespace
}  // namespace moxel
