/*
 * Drives the login and logout flags against a fake token endpoint and checks the exit code, the
 * printed text, the request sent and what ends up in the credential file. A login can get its code
 * from a redirect to a local port or from a pasted line; the tests steer it by occupying that port
 * or leaving it free, and by what stdin holds. The server's answer has to be set before the flag
 * runs, because the exchange happens inside that call. The redirect test builds its own streams,
 * since it must read the output while the flag is still running.
 */
#include "cli/src/login/credential_flags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "auth/src/auth_store.h"
#include "auth/tests/login_test_support.h"
#include "cli/tests/login/credential_flag_run.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;

// The name must match exactly, including case. Empty stdout shows that the refusal comes before
// any address is printed.
TEST_F(CredentialFlags, LoginRefusesOtherProviders) {
    for (std::string provider : {"openai", "Anthropic", ""}) {
        const Run result = run([&](const auto& c) { return run_login_flag(login(provider), c); });
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "moxel: --login only supports 'anthropic' for now\n");
    }
}

TEST_F(CredentialFlags, LoginFallsBackToThePastedCode) {
    // This listener has to live until the run is over: holding the port is what makes the flag's
    // own bind fail and brings on the fallback.
    auto taken = CallbackListener::bind(0);
    ASSERT_TRUE(taken);
    endpoints_.callback_port = taken->port();
    answer_with_tokens();
    // The pasted line is trimmed and split at '#': "  C#S  " gives the code C and the state S.
    const Run result =
        run([&](const auto& c) { return run_login_flag(login("anthropic"), c); }, "  C#S  \n");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(
        result.err,
        "moxel: callback login failed (Address already in use); falling back to pasted code\n");
    // Two authorize addresses (a fresh PKCE pair for the second), the prompt, the notice.
    const std::string prefix =
        "Open this URL to authorize moxel:\n  https://auth.invalid/oauth/authorize?";
    ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
    // Starting at 1 skips the match at position 0, so this finds the second address or nothing.
    const std::size_t second = result.out.find(prefix, 1);
    ASSERT_NE(second, std::string::npos);
    // The first block starts at 0, so `second` is also its length; the same number of characters
    // from there covers the second address.
    EXPECT_NE(result.out.substr(0, second), result.out.substr(second, second));
    EXPECT_TRUE(result.out.ends_with(
        "\nPaste the authorization code: moxel: stored oauth credentials for anthropic\n"))
        << result.out;
    const std::string body = server_.requests().at(0).body;
    EXPECT_NE(body.find(R"("code":"C")"), std::string::npos);
    EXPECT_NE(body.find(R"("state":"S")"), std::string::npos);
    const auto stored = load_auth_file(folder());
    ASSERT_TRUE(stored.contains("anthropic"));
    EXPECT_EQ(oauth_fields_of(stored.at("anthropic"))->access, "a");
}

TEST_F(CredentialFlags, LoginThroughTheCallback) {
    use_a_free_callback_port();
    answer_with_tokens();
    // A pipe lets the browser thread read the address while the flag is still waiting, which text
    // captured after the run could not do.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* out = ::fdopen(fds[1], "w");
    // The browser: reads the shown address and follows the redirect with its state.
    std::string state;
    // `state` is shared without a lock: this thread writes it, and the test reads it only after
    // the join.
    std::thread browser([&] {
        std::FILE* shown = ::fdopen(fds[0], "r");
        char line[4096];
        while (state.empty() && std::fgets(line, sizeof line, shown)) {
            const std::string text = line;
            // The marker is 7 characters long. With `at` at 100 and the line feed at 129, the
            // state starts at 107 and has 129 - 100 - 7 = 22 characters.
            const std::size_t at = text.find("&state=");
            if (at != std::string::npos) state = text.substr(at + 7, text.find('\n') - at - 7);
        }
        std::string reply;
        // An empty reply counts as not answered yet and is tried again after a pause. Without a
        // state the loop is skipped, so a login that shows no address cannot hang the thread here.
        while (!state.empty() && reply.empty()) {
            reply = testing::send_to_callback(
                endpoints_.callback_port, "GET /callback?code=K&state=" + state + " HTTP/1.1\r\n");
            if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reading on to the end keeps the pipe open and drained, so the flag's later output
        // neither blocks nor hits a closed pipe.
        while (std::fgets(line, sizeof line, shown)) {
        }
        std::fclose(shown);
    });
    std::FILE* err = std::tmpfile();
    // An empty stdin offers no pasted code, which leaves the redirect as the only source.
    std::FILE* in = std::tmpfile();
    const int code = run_login_flag(login("anthropic"), context_with(out, err, in));
    // This must come before the join: closing the write end gives the browser thread its end of
    // file, and the other order would wait forever.
    std::fclose(out);
    browser.join();
    std::fclose(err);
    std::fclose(in);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(state.size(), 22u);
    const std::string body = server_.requests().at(0).body;
    EXPECT_NE(body.find(R"("code":"K")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("state":")" + state + "\""), std::string::npos) << body;
    EXPECT_EQ(oauth_fields_of(load_auth_file(folder()).at("anthropic"))->refresh, "r");
}

// Over SSH no redirect ever reaches the callback: a code pasted while it waits wins, with the
// first address's verifier, and no second address is shown.
TEST_F(CredentialFlags, LoginTakesACodePastedWhileTheCallbackWaits) {
    use_a_free_callback_port();
    answer_with_tokens();
    // The port is free and stdin already holds a line, so both sources are open in the same run.
    const Run result =
        run([&](const auto& c) { return run_login_flag(login("anthropic"), c); }, " P#Q \n");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string prefix =
        "Open this URL to authorize moxel:\n  https://auth.invalid/oauth/authorize?";
    ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
    EXPECT_EQ(result.out.find(prefix, 1), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(
        "\nPaste the authorization code: moxel: stored oauth credentials for anthropic\n"))
        << result.out;
    const std::string body = server_.requests().at(0).body;
    EXPECT_NE(body.find(R"("code":"P")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("state":"Q")"), std::string::npos) << body;
    // The callback server was stopped: its port binds again.
    EXPECT_TRUE(CallbackListener::bind(endpoints_.callback_port));
}

// The pasted "C" has no '#' part and still goes to the exchange, where the 400 answer ends the
// login.
TEST_F(CredentialFlags, FailedPastedExchangeStoresNothing) {
    auto taken = CallbackListener::bind(0);
    ASSERT_TRUE(taken);
    endpoints_.callback_port = taken->port();
    server_.respond({.status = 400, .headers = {}, .body = "bad"});
    const Run result =
        run([&](const auto& c) { return run_login_flag(login("anthropic"), c); }, "C\n");
    EXPECT_EQ(result.code, 1);
    // Only the end is compared, because the notice about the occupied port comes first on stderr.
    EXPECT_TRUE(
        result.err.ends_with("moxel: login failed: Token exchange failed: 400 Bad Request\n"))
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(auth_json_path(folder())));
}

TEST_F(CredentialFlags, Logout) {
    ASSERT_TRUE(store_api_key(folder(), "openai", "k"));
    // The cases share one folder and depend on their order: the first removes the openai entry, so
    // the second finds none. Removing something absent still exits with 0.
    const std::pair<std::string, std::string> cases[] = {
        {"openai", "moxel: removed credentials for openai\n"},
        {"openai", "moxel: no stored credentials for openai\n"},
        {"google", "moxel: no stored credentials for google\n"},
    };
    for (const auto& [provider, line] : cases) {
        const Run result = run([&](const auto& c) { return run_logout_flag(logout(provider), c); });
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, line);
    }
}

}  // namespace
}  // namespace moxel
