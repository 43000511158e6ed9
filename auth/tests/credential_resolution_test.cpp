/*
 * Checks how get_api_key finds the key for a provider: in the auth file of a folder, in
 * environment variables, among custom models or, when an Anthropic or GitHub Copilot token has
 * expired, by a request that renews it. A typical test stores credentials in its own temporary
 * folder, queues answers on a local fake HTTP server, calls key_for, and then compares the key
 * returned, the requests the server saw and what the auth file holds. Answers have to be queued
 * before the call that needs them. Two tests let refreshes overlap, one with threads and one with
 * child processes, to show that a refresh token is spent once.
 */
#include "auth/src/credential_resolution.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ai/src/custom_models.h"
#include "ai/src/message.h"
#include "auth/src/auth_lock.h"
#include "auth/src/auth_store.h"
#include "platform/src/fs.h"
#include "platform/src/process.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::FakeResponse;

// One hour in milliseconds, the unit of now_millis() and of the stored expiry times.
constexpr std::int64_t kHour = 3'600'000;

FakeResponse json_answer(std::string body, int status = 200) {
    return FakeResponse{.status = status,
                        .headers = {{"content-type", "application/json"}},
                        .body = std::move(body)};
}

// A token answer that takes about a second to arrive, so that concurrent refreshes overlap.
FakeResponse slow_token_answer() {
    FakeResponse answer =
        json_answer(R"({"refresh_token":"r-new","access_token":"a-new","expires_in":3600})");
    // The body is 66 bytes long, so pieces of 4 bytes make 17 of them, and 17 pauses of 60 ms come
    // to about 1020 ms.
    answer.chunk_size = 4;
    answer.chunk_delay = std::chrono::milliseconds(60);
    return answer;
}

// Gives a test its own folder, environment and server, so that no stored credential or recorded
// request carries over from one test to the next.
class CredentialResolution : public ::testing::Test {
  protected:
    // A key left in the shell that runs the tests would turn an expected nullopt into a value.
    // MOXEL_TEST_UNSET_KEY has to be absent because SourcesInOrder stores a reference to it that
    // must resolve to nothing.
    CredentialResolution() {
        for (const char* name : {"ANTHROPIC_OAUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENAI_API_KEY",
                                 "MOXEL_TEST_UNSET_KEY"})
            env_.unset(name);
    }

    // The fixture does not create this subfolder, so the first store call of a test also shows
    // that storing works when the folder is not there yet.
    fs::path folder() const { return dir_.path() / "cfg"; }
    // Both providers are sent to the same server, so an empty request list proves that neither was
    // contacted; the request target tells them apart.
    TokenEndpoints endpoints() const {
        return {.anthropic_token_url = server_.url() + "/v1/oauth/token",
                .github_api_base = server_.url()};
    }
    // Passes a token that nothing cancels. A test that needs to cancel, or needs other endpoints,
    // calls get_api_key itself.
    std::optional<std::string> key_for(std::string_view provider) const {
        return get_api_key(folder(), provider, endpoints(), CancelToken());
    }
    // ASSERT_TRUE returns from this helper only: after a failed store the test is marked as failed
    // but still runs on.
    void store(std::string_view provider, const OAuthFields& fields) const {
        ASSERT_TRUE(store_oauth_credential(folder(), provider, fields));
    }
    // Loads the file anew on every call, so a test sees what was really written. The result is
    // nullopt when the provider has no entry.
    std::optional<OAuthFields> stored(std::string_view provider) const {
        const CredentialMap credentials = load_auth_file(folder());
        const auto found = credentials.find(std::string(provider));
        if (found == credentials.end()) return std::nullopt;
        return oauth_fields_of(found->second);
    }
    // A wait of 0 ms asks for the lock without waiting for a holder to let go. The lock obtained
    // is a temporary that ends with the return statement, so the check does not keep it and can be
    // repeated.
    bool lock_is_free() const {
        return acquire_auth_lock(auth_lock_path(folder()), std::chrono::milliseconds(0))
            .has_value();
    }

    testing::TempDir dir_;
    testing::ScopedEnv env_;
    mutable FakeHttpServer server_;
};

// Puts each provider in a different state and looks them all up in one store. The two expiry times
// lie an hour on either side of now, so the running time of the test cannot move them across it.
TEST_F(CredentialResolution, SourcesInOrder) {
    env_.set("OPENAI_API_KEY", "env-openai");
    ASSERT_TRUE(store_api_key(folder(), "openai", "$MOXEL_TEST_UNSET_KEY"));
    ASSERT_TRUE(store_api_key(folder(), "groq", ""));
    ASSERT_TRUE(store_api_key(folder(), "xai", "stored-xai"));
    env_.set("XAI_API_KEY", "env-xai");
    store("openai-codex", {"r", "expired-codex", now_millis() - kHour});
    store("anthropic", {"r", "valid-anthropic", now_millis() + kHour});

    EXPECT_EQ(key_for("openai"), "env-openai");  // a stored key that resolves to none falls through
    EXPECT_EQ(key_for("groq"), "");              // the empty text is a value
    EXPECT_EQ(key_for("xai"), "stored-xai");     // stored beats the environment
    EXPECT_EQ(key_for("openai-codex"), "expired-codex");  // nothing renews it
    EXPECT_EQ(key_for("anthropic"), "valid-anthropic");
    EXPECT_EQ(key_for("mistral"), std::nullopt);
    // Neither the valid Anthropic token nor the expired Codex one may lead to a request.
    EXPECT_TRUE(server_.requests().empty());
}

// A key from models.json counts only when the auth file and the environment offer none: my-gateway
// has no other source at first, openai has one in the environment, and a key stored later for
// my-gateway replaces the custom one.
TEST_F(CredentialResolution, CustomProviderKeysComeLast) {
    const fs::path models =
        dir_.write("models.json", R"({"providers": {"my-gateway": {"apiKey": "custom-key"},
                                         "openai": {"apiKey": "custom-openai"}}})");
    // key_for is not given the models, so loading them has to change state that the lookup shares,
    // and must come before it.
    load_custom_models_from(models);
    env_.set("OPENAI_API_KEY", "env-openai");
    EXPECT_EQ(key_for("my-gateway"), "custom-key");
    EXPECT_EQ(key_for("openai"), "env-openai");
    ASSERT_TRUE(store_api_key(folder(), "my-gateway", "stored"));
    EXPECT_EQ(key_for("my-gateway"), "stored");
}

// Follows one refresh from the expired token to the rewritten file. The openai and github-copilot
// entries are there to show that the rewrite leaves other providers alone.
TEST_F(CredentialResolution, ExpiredAnthropicTokenIsRefreshedAndWrittenBack) {
    ASSERT_TRUE(store_api_key(folder(), "openai", "sk-openai"));
    store("github-copilot", {"gh", "copilot-token", now_millis() + kHour});
    store("anthropic", {"r-old", "a-old", now_millis() - 1});
    server_.respond(
        json_answer(R"({"token_type":"Bearer","refresh_token":"r-new","access_token":"a-new",)"
                    R"("expires_in":28800,"scope":"user:inference"})"));

    // The expiry is counted from a clock reading made inside the call, so its exact value is
    // unknown here; readings before and after give the bounds checked below.
    const std::int64_t before = now_millis();
    EXPECT_EQ(key_for("anthropic"), "a-new");
    const std::int64_t after = now_millis();

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/oauth/token");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Compared as text, so the order of the fields and the absence of spaces are checked too.
    EXPECT_EQ(request.body,
              R"({"grant_type":"refresh_token","refresh_token":"r-old","client_id":")" +
                  std::string(kAnthropicClientId) + R"("})");

    const auto refreshed = stored("anthropic");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->refresh, "r-new");
    EXPECT_EQ(refreshed->access, "a-new");
    // 28800 seconds are 28,800,000 ms; less the margin of 300,000 ms, the token is stored as
    // expiring 28,500,000 ms (7 h 55 min) after the refresh.
    EXPECT_GE(refreshed->expires, before + 28'800'000 - 300'000);
    EXPECT_LE(refreshed->expires, after + 28'800'000 - 300'000);

    const CredentialMap credentials = load_auth_file(folder());
    EXPECT_EQ(credentials.size(), 3u);
    EXPECT_EQ(credentials.at("openai"), Credential(ApiKeyCredential{"sk-openai"}));
    EXPECT_EQ(stored("github-copilot")->access, "copilot-token");
    EXPECT_TRUE(lock_is_free());

    // The next call finds the new token valid and sends nothing.
    EXPECT_EQ(key_for("anthropic"), "a-new");
    EXPECT_EQ(server_.requests().size(), 1u);
}

// Covers a refused refresh with and without a key in the environment, an answer whose expires_in
// is a string, and a connection closed early. In none of them may the expired access token "a-old"
// be returned.
TEST_F(CredentialResolution, FailedRefreshFallsBackToTheEnvironment) {
    struct Case {
        FakeResponse answer;
        std::optional<std::string> env_key;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {json_answer(R"({"error":"invalid_grant"})", 400), "env-anthropic", "env-anthropic"},
        {json_answer(R"({"error":"invalid_grant"})", 400), std::nullopt, std::nullopt},
        {json_answer(R"({"refresh_token":"r","access_token":"a","expires_in":"3600"})"),
         std::nullopt, std::nullopt},
        {FakeResponse{.body = R"({"refresh_token":"r")", .close_after = 10}, "env-anthropic",
         "env-anthropic"},
    };
    for (const Case& c : cases) {
        const OAuthFields expired{"r-old", "a-old", now_millis() - 1};
        store("anthropic", expired);
        // The variable outlives a round of the loop, so it must be removed as well as set: the
        // second case expects no key right after the first one has set it.
        if (c.env_key)
            env_.set("ANTHROPIC_API_KEY", *c.env_key);
        else
            env_.unset("ANTHROPIC_API_KEY");
        server_.respond(c.answer);
        EXPECT_EQ(key_for("anthropic"), c.expected);
        EXPECT_EQ(stored("anthropic"), expired);  // nothing written
        EXPECT_TRUE(lock_is_free());
    }
}

// Renewing without the lock would spend the stored refresh token with no safe way to store the
// new one: the expired token stays as it is, and no request is made.
TEST_F(CredentialResolution, NoRenewalWithoutTheLock) {
    const OAuthFields expired{"r-old", "a-old", now_millis() - 1};
    store("anthropic", expired);
    // A directory in place of the lock file makes taking the lock fail. This comes after store(),
    // so the credential is already written, and the remove clears any lock file in the way of
    // create_directory.
    std::filesystem::remove(auth_lock_path(folder()));
    std::filesystem::create_directory(auth_lock_path(folder()));
    env_.set("ANTHROPIC_API_KEY", "env-anthropic");
    EXPECT_EQ(key_for("anthropic"), "env-anthropic");
    EXPECT_EQ(stored("anthropic"), expired);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CredentialResolution, UnreachableEndpointFallsBackToo) {
    store("anthropic", {"r-old", "a-old", now_millis() - 1});
    env_.set("ANTHROPIC_API_KEY", "env-anthropic");
    // Port 1 on the loopback address is expected to have no listener, so the connection fails
    // without leaving the machine. The GitHub address keeps its default because only Anthropic is
    // asked.
    const TokenEndpoints nowhere{.anthropic_token_url = "http://127.0.0.1:1/v1/oauth/token"};
    EXPECT_EQ(get_api_key(folder(), "anthropic", nowhere, CancelToken()), "env-anthropic");
}

// Only one answer is queued, and it is slow enough for the second thread to arrive during the
// refresh. That thread must wait and then use the stored "a-new" instead of sending "r-old" again.
TEST_F(CredentialResolution, RefreshesOfOneProcessAreSerialised) {
    store("anthropic", {"r-old", "a-old", now_millis() - 1});
    server_.respond(slow_token_answer());
    std::optional<std::string> first;
    std::optional<std::string> second;
    {
        // Both threads are joined at the closing brace, so the results are complete before they
        // are read.
        std::jthread a([&] { first = key_for("anthropic"); });
        std::jthread b([&] { second = key_for("anthropic"); });
    }
    EXPECT_EQ(first, "a-new");
    EXPECT_EQ(second, "a-new");
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(CredentialResolution, AbortEndsARefreshAndReleasesTheLock) {
    store("anthropic", {"r-old", "a-old", now_millis() - 1});
    // The server accepts the request but never starts its answer, so the cancel below is what ends
    // the refresh.
    server_.respond({.stall_before_head = true});
    CancelToken abort;
    // Waiting for the request makes sure that the cancel meets a refresh under way and not a call
    // that has yet to begin.
    std::jthread aborter([&] {
        server_.wait_for_requests(1);
        abort.cancel();
    });
    EXPECT_EQ(get_api_key(folder(), "anthropic", endpoints(), abort), std::nullopt);
    EXPECT_TRUE(lock_is_free());
}

// Run as a child process by the test below; skipped when run on its own, and not listed by CTest
// (a ChildHalf suite).
TEST(CredentialResolutionChildHalf, RefreshAndRecord) {
    const char* folder = std::getenv("MOXEL_TEST_REFRESH_FOLDER");
    const char* url = std::getenv("MOXEL_TEST_REFRESH_URL");
    const char* out = std::getenv("MOXEL_TEST_REFRESH_OUT");
    if (!folder || !url || !out) GTEST_SKIP() << "runs only as a child of TwoProcesses...";
    const auto key = get_api_key(folder, "anthropic", {.anthropic_token_url = url}, CancelToken());
    std::ofstream(out) << key.value_or("<none>");
}

TEST_F(CredentialResolution, TwoProcessesRefreshingAtOnceSendOneRequest) {
    store("anthropic", {"r-old", "a-old", now_millis() - 1});
    server_.respond(slow_token_answer());
    auto run_child = [&](const std::string& name) {
        SpawnOptions options;
        // On Linux this path names the running program, so the child is this same test binary, and
        // the filter limits it to the child half.
        options.program = "/proc/self/exe";
        options.args = {"--gtest_filter=CredentialResolutionChildHalf.RefreshAndRecord"};
        options.env = {{"MOXEL_TEST_REFRESH_FOLDER", folder().string()},
                       {"MOXEL_TEST_REFRESH_URL", server_.url() + "/v1/oauth/token"},
                       {"MOXEL_TEST_REFRESH_OUT", (dir_.path() / name).string()}};
        auto completed = run_to_completion(options);
        ASSERT_TRUE(completed) << completed.error();
        EXPECT_TRUE(completed->status.success())
            << completed->stdout_text << completed->stderr_text;
    };
    {
        std::jthread a([&] { run_child("first"); });
        std::jthread b([&] { run_child("second"); });
    }
    // The two children share no memory, only the folder, so the one that sent nothing must have
    // read "a-new" from the auth file.
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(read_file(dir_.path() / "first").value_or(""), "a-new");
    EXPECT_EQ(read_file(dir_.path() / "second").value_or(""), "a-new");
    EXPECT_EQ(stored("anthropic")->refresh, "r-new");
}

TEST_F(CredentialResolution, ExpiredCopilotTokenIsExchangedAgain) {
    ASSERT_TRUE(store_api_key(folder(), "openai", "sk-openai"));
    // The refresh field holds the GitHub token, which the exchange sends and keeps; only the
    // access token and its expiry are replaced.
    store("github-copilot", {"gh-token", "old-copilot", now_millis() - 1});
    server_.respond(json_answer(R"({"token":"tid=1;proxy-ep=proxy.example.com;x=y",)"
                                R"("expires_at":1900000000,"refresh_in":1500})"));

    EXPECT_EQ(key_for("github-copilot"), "tid=1;proxy-ep=proxy.example.com;x=y");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/copilot_internal/v2/token");
    const HttpHeaders expected = {{"authorization", "Bearer gh-token"},
                                  {"accept", "application/json"},
                                  {"user-agent", "GitHubCopilotChat/0.35.0"},
                                  {"editor-version", "vscode/1.107.0"},
                                  {"editor-plugin-version", "copilot-chat/0.35.0"}};
    // Collects the headers of interest in the order sent. Others that the client adds are ignored,
    // but a wrong value, a changed order or a repeated header makes the comparison fail.
    HttpHeaders sent;
    for (const HttpHeader& header : request.headers)
        for (const HttpHeader& wanted : expected)
            if (header.name == wanted.name) sent.push_back(header);
    EXPECT_EQ(sent, expected);

    // expires_at is a point in time in seconds: 1,900,000,000 becomes 1,900,000,000,000 ms, less
    // the 300,000 ms margin. refresh_in plays no part.
    EXPECT_EQ(stored("github-copilot"),
              (OAuthFields{"gh-token", "tid=1;proxy-ep=proxy.example.com;x=y",
                           1'900'000'000'000 - 300'000}));
    EXPECT_EQ(load_auth_file(folder()).at("openai"), Credential(ApiKeyCredential{"sk-openai"}));
    EXPECT_TRUE(lock_is_free());
}

// Unlike a failed Anthropic refresh, a failed exchange still returns the expired token.
TEST_F(CredentialResolution, FailedCopilotExchangeKeepsTheOldToken) {
    const OAuthFields expired{"gh-token", "old-copilot", now_millis() - 1};
    store("github-copilot", expired);
    server_.respond(json_answer(R"({"message":"Bad credentials"})", 401));
    EXPECT_EQ(key_for("github-copilot"), "old-copilot");
    EXPECT_EQ(stored("github-copilot"), expired);
    EXPECT_TRUE(lock_is_free());
}

// Calls the exchange directly, because key_for does not pass on the error text. The answers are
// used in the order queued, so each one belongs to the expected text at the same position.
TEST_F(CredentialResolution, CopilotExchangeErrors) {
    server_.respond(json_answer(R"({"message":"Bad credentials"})", 401));
    server_.respond(json_answer(R"({"expires_at":1})"));
    server_.respond(json_answer(R"({"token":"t","expires_at":"soon"})"));
    server_.respond(json_answer(R"("t")"));
    const std::string_view expected[] = {
        "Copilot token request failed: 401 Unauthorized",
        "missing field `token`",
        "invalid type: string \"soon\", expected i64",
        "invalid type: string \"t\", expected struct Exchange",
    };
    for (std::string_view error : expected) {
        auto exchanged = exchange_copilot_token("gh", server_.url(), CancelToken());
        ASSERT_FALSE(exchanged);
        EXPECT_EQ(exchanged.error(), error);
    }
}

}  // namespace
}  // namespace moxel
