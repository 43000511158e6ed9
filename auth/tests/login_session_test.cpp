/*
 * Runs whole logins against a fake token server and checks the events they report: a browser login
 * completed by a pasted code, logins cancelled by dropping their session, and a device login that
 * the server turns down. A session works on its own thread and reports through a channel, so
 * reading until the channel closes also waits for that work to end. The last test checks which
 * addresses are handed to the program that opens a browser.
 */
#include "auth/src/login/login_session.h"

#include <gtest/gtest.h>

#include "login_test_support.h"
#include "platform/src/browser.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;
using testing::json_answer;

// Events until the channel closes (the session's thread holds the last sender).
std::vector<LoginEvent> all_events(Receiver<LoginEvent>& received) {
    // recv() waits for the next event, so a sender still open in the test would block this loop
    // for good.
    std::vector<LoginEvent> all;
    while (auto event = received.recv()) all.push_back(std::move(*event));
    return all;
}

AnthropicLoginEndpoints anthropic_endpoints(const FakeHttpServer& server) {
    // The listener lives only until this function returns, which leaves the port for the login to
    // bind.
    auto listener = CallbackListener::bind(0);  // a free port for the login's callback
    return {.authorize_url = "https://auth.invalid/authorize",
            .token_url = server.url() + "/token",
            .callback_port = listener->port()};
}

TEST(LoginSession, BrowserLoginOpensTheAddressAndTakesOnePastedCode) {
    FakeHttpServer server;
    server.respond(json_answer(R"({"refresh_token":"r","access_token":"a","expires_in":60})"));
    auto [events, received] = make_channel<LoginEvent>();
    std::string opened;
    LoginSession session = start_anthropic_login(
        std::move(events), [&](const std::string& url) { opened = url; },
        anthropic_endpoints(server));
    // The opener has already run when start_anthropic_login returns, so no wait is needed here.
    EXPECT_TRUE(opened.starts_with("https://auth.invalid/authorize?code=true&"));
    EXPECT_TRUE(session.paste("CODE#STATE"));
    EXPECT_FALSE(session.paste("again"));
    const auto all = all_events(received);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::get<LoginAuthorizationUrl>(all[0]).url, opened);
    EXPECT_EQ(std::get<LoginSuccess>(all[2]).provider, "anthropic");
}

TEST(LoginSession, DroppingOrReplacingCancels) {
    FakeHttpServer server;
    auto [events, received] = make_channel<LoginEvent>();
    const auto endpoints = anthropic_endpoints(server);
    {
        // The sender is copied, not moved, because both logins report to the same channel.
        LoginSession session = start_anthropic_login(
            events, [](const std::string&) {}, endpoints);
        // Dropped before the next one starts, the first login lets go of the callback port.
        session = {};
        session = start_anthropic_login(
            events, [](const std::string&) {}, endpoints);
    }
    // Closes the test's own sender; without this all_events would never return.
    events.close();
    std::vector<std::string> failures;
    for (const auto& event : all_events(received))
        if (const auto* failure = std::get_if<LoginFailure>(&event))
            failures.push_back(failure->text);
    EXPECT_EQ(failures, (std::vector<std::string>{"Login cancelled", "Login cancelled"}));
}

TEST(LoginSession, CodexDeviceLoginTakesNoPastedText) {
    FakeHttpServer server;
    // A 404 to the first request means that device login is not enabled, so the failure is the
    // only event.
    server.respond(json_answer("", 404));
    auto [events, received] = make_channel<LoginEvent>();
    LoginSession session = start_codex_login(std::move(events), true, {}, {.issuer = server.url()});
    EXPECT_FALSE(session.paste("x"));
    const auto all = all_events(received);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(std::get<LoginFailure>(all[0]).text.starts_with(
        "OpenAI Codex device code login is not enabled"));
}

TEST(OpenInBrowser, HandsOverOnlyWebAddresses) {
    // The program "true" succeeds whatever it is given, so the result depends on the address
    // alone.
    EXPECT_TRUE(open_in_browser("https://example.invalid/a?b=c", "true"));
    for (std::string_view url : {"file:///etc/passwd", "--help", "/tmp/x", "https://a b", ""})
        EXPECT_FALSE(open_in_browser(url, "true")) << url;
    EXPECT_FALSE(open_in_browser("https://example.invalid", "/nonexistent/opener"));
}

}  // namespace
}  // namespace moxel
