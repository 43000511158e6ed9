/*
 * Covers the GitHub Copilot login: the device flow that yields a GitHub token, its exchange for a
 * Copilot token, the requests that enable models, and the model list cached on disk. One fake
 * server plays all the hosts, so the requests of a whole login form a single sequence, answered in
 * the order queued. Waits are recorded by the timer and compared as lists. In the enabling step,
 * refused requests do not raise an error; they show only in the requests sent and in the cache
 * file.
 */
#include "auth/src/login/copilot_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "login_test_support.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using std::chrono::milliseconds;
using testing::FakeHttpServer;
using testing::json_answer;

// A file that cannot be opened reads as an empty string, which matches none of the texts expected
// here.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeviceFlow : public ::testing::Test {
  protected:
    Result<DeviceTokenResponse> run() {
        return run_github_device_flow(
            github_device_flow_config(server_.url()),
            [&](const std::string& code, const std::string& uri) { shown_ = code + " " + uri; },
            cancel_, timer_);
    }
    // The extra text goes in just before the closing brace, so it has to bring its own leading
    // comma.
    void respond_code(std::string_view extra = "") {
        server_.respond(json_answer(
            R"({"device_code":"DC","user_code":"UC","verification_uri":"https://v","expires_in":900)" +
            std::string(extra) + "}"));
    }

    FakeHttpServer server_;
    testing::RecordingPollTimer timer_;
    CancelToken cancel_;
    std::string shown_;
};

TEST_F(DeviceFlow, PollsUntilTheTokenComes) {
    respond_code();
    server_.respond(json_answer(R"({"error":"authorization_pending"})"));
    server_.respond(json_answer(R"({"error":"slow_down"})"));
    server_.respond(json_answer(R"({"error":"slow_down"})"));
    // The token is a number, so it does not count as one, and with no "error" to report either the
    // failure reads "unknown".
    server_.respond(json_answer(R"({"access_token":7})"));
    auto token = run();
    EXPECT_EQ(token, fail("Device authorization failed: unknown"));
    EXPECT_EQ(shown_, "UC https://v");
    // This flow waits before its first poll, so four polls make four waits. With no interval in
    // the answer it starts at 5 seconds; the pending error leaves that as it is and each slow_down
    // adds 5, giving 5, 5, 10, 15.
    EXPECT_EQ(timer_.waits, (std::vector<milliseconds>{milliseconds(5000), milliseconds(5000),
                                                       milliseconds(10000), milliseconds(15000)}));
    const auto requests = server_.requests();
    EXPECT_EQ(requests[0].target, "/login/device/code");
    EXPECT_EQ(requests[0].body, "client_id=Iv1.b507a08c87ecfe98&scope=read%3Auser");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[1].target, "/login/oauth/access_token");
    EXPECT_EQ(requests[1].body,
              "client_id=Iv1.b507a08c87ecfe98&device_code=DC"
              "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");

    // An interval of 0 is raised to one second, so polling never runs without a pause.
    respond_code(R"(,"interval":0)");
    server_.respond(json_answer(R"({"access_token":"gho","token_type":"bearer"})"));
    timer_.waits.clear();
    token = run();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->access_token, "gho");
    EXPECT_EQ(timer_.waits, std::vector<milliseconds>{milliseconds(1000)});
}

TEST_F(DeviceFlow, Failures) {
    server_.respond(json_answer("", 404));
    EXPECT_EQ(run(), fail("Device code request failed: 404 Not Found"));
    server_.respond(json_answer(R"({"device_code":"DC"})"));
    EXPECT_EQ(run(), fail("missing field `user_code`"));
    respond_code();
    // A body that is not JSON leaves no error name to show, and the HTTP status is not mentioned.
    // In the next case the name is read from the body although the status is 400.
    server_.respond(json_answer("<html>", 500));
    EXPECT_EQ(run(), fail("Device authorization failed: unknown"));
    respond_code();
    server_.respond(json_answer(R"({"error":"expired_token"})", 400));
    EXPECT_EQ(run(), fail("Device authorization failed: expired_token"));
    respond_code();
    // Has to come last: the token stays cancelled, so any later run in this test would fail as
    // well.
    cancel_.cancel();
    EXPECT_EQ(run(), fail("Login cancelled"));
}

TEST(CopilotModels, EnablesFetchesAndCaches) {
    FakeHttpServer server;
    testing::TempDir dir;
    // The folder is not created here; writing the cache has to do that.
    const auto folder = dir.path() / "cfg";
    server.respond(json_answer("{}"));
    // One of the two policy requests is refused, and the login still goes on to fetch the list.
    server.respond(json_answer("{}", 403));
    server.respond(json_answer(R"({"data":[{"id":"m1"},{"name":"x"},{"id":3},{"id":"m2"}]})"));
    // An id is one path segment, whatever it holds.
    enable_copilot_models("tok", folder, {"a.1", "b/../x"}, server.url());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Sorted because the test does not rely on the order of the two policy requests. The list
    // request is different: it must come after both, at index 2.
    std::vector<std::string> targets = {requests[0].target, requests[1].target};
    std::sort(targets.begin(), targets.end());
    // The slashes in the second id are escaped as %2F, so its ".." cannot climb to another path on
    // the server.
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/models/a.1/policy", "/models/b%2F..%2Fx/policy"}));
    EXPECT_EQ(requests[0].body, R"({"state":"enabled"})");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header("openai-intent"), "chat-policy");
    EXPECT_EQ(requests[0].header("x-interaction-type"), "chat-policy");
    EXPECT_EQ(requests[0].header("editor-version"), "vscode/1.107.0");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/models");
    // Entries without a text id are skipped: the one with only a name and the one whose id is 3.
    EXPECT_EQ(read_text(copilot_models_path(folder)),
              "{\n  \"models\": [\n    \"m1\",\n    \"m2\"\n  ]\n}");
    struct stat info {};
    ASSERT_EQ(::stat(copilot_models_path(folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // No catalog models: no policy request; a 403 keeps the cache; an answer without "data"
    // caches an empty list.
    server.respond(json_answer("{}", 403));
    enable_copilot_models("tok", folder, {}, server.url());
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_NE(read_text(copilot_models_path(folder)).find("m1"), std::string::npos);
    server.respond(json_answer(R"({"object":"list"})"));
    enable_copilot_models("tok", folder, {}, server.url());
    // A successful answer replaces the cache even when it names no models, so "m1" and "m2" are
    // gone, while the 403 before it left them in place.
    EXPECT_EQ(read_text(copilot_models_path(folder)), "{\n  \"models\": []\n}");
}

TEST(CopilotModels, FetchFailuresAndBases) {
    FakeHttpServer server;
    server.respond(json_answer("{}", 403));
    server.respond(json_answer("nope"));
    EXPECT_EQ(fetch_copilot_model_ids("t", server.url()),
              fail("Copilot models request failed: 403 Forbidden"));
    // The second answer has a success status but is not JSON. Only the failure is checked, because
    // its text comes from the parser.
    EXPECT_FALSE(fetch_copilot_model_ids("t", server.url()));
    // The API host is derived from the token: the "proxy-ep" value is used with its leading
    // "proxy." changed to "api.". An empty value or no token at all falls back to the individual
    // base.
    EXPECT_EQ(copilot_api_base_url("tid=1;proxy-ep=proxy.x.example.com;exp=2"),
              "https://api.x.example.com");
    EXPECT_EQ(copilot_api_base_url("tid=1;proxy-ep="), kCopilotIndividualBase);
    EXPECT_EQ(copilot_api_base_url(std::nullopt), kCopilotIndividualBase);
}

TEST(CopilotLogin, WholeLoginSendsItsEvents) {
    FakeHttpServer server;
    testing::TempDir dir;
    testing::RecordingPollTimer timer;
    server.respond(json_answer(
        R"({"device_code":"DC","user_code":"UC","verification_uri":"https://v","expires_in":900,"interval":1})"));
    server.respond(json_answer(R"({"access_token":"gho"})"));
    // This token has no "proxy-ep", so the default base set below applies and the model request
    // stays on the fake server.
    server.respond(json_answer(R"({"token":"tid=1;exp=2","expires_at":2000000000})"));
    server.respond(json_answer(R"({"data":[{"id":"gpt"}]})"));
    auto [events, received] = make_channel<LoginEvent>();
    const CopilotLoginEndpoints endpoints{.github_web_base = server.url(),
                                          .github_api_base = server.url(),
                                          .copilot_default_base = server.url()};
    // The empty list means no catalog models, so no policy request is sent and the fourth answer
    // goes to the model list.
    run_copilot_login(dir.path(), events, CancelToken(), {}, endpoints, timer);
    events.close();
    const auto all = testing::drain(received);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(std::get<LoginDeviceCode>(all[0]).user_code, "UC");
    EXPECT_EQ(std::get<LoginProgress>(all[1]).text, "Exchanging Copilot token…");
    EXPECT_EQ(std::get<LoginProgress>(all[2]).text, "Enabling Copilot models…");
    const auto& success = std::get<LoginSuccess>(all[3]);
    EXPECT_EQ(success.provider, "github-copilot");
    // The GitHub token is kept as the refresh value, since it is what buys a new Copilot token.
    // The expiry turns from seconds into milliseconds and is moved five minutes earlier:
    // 2000000000000 - 300000 = 1999999700000.
    EXPECT_EQ(success.credential,
              (OAuthFields{"gho", "tid=1;exp=2", 2000000000LL * 1000 - 300000}));
    // Requests 0 and 1 are the device code and the poll; request 2 is the exchange, which has to
    // carry the GitHub token.
    EXPECT_EQ(server.requests().at(2).header("authorization"), "Bearer gho");
    EXPECT_EQ(read_text(copilot_models_path(dir.path())),
              "{\n  \"models\": [\n    \"gpt\"\n  ]\n}");
}

TEST(CopilotLogin, FailedExchangeEndsTheLogin) {
    FakeHttpServer server;
    testing::RecordingPollTimer timer;
    testing::TempDir dir;
    server.respond(json_answer(
        R"({"device_code":"DC","user_code":"UC","verification_uri":"https://v","expires_in":900})"));
    server.respond(json_answer(R"({"access_token":"gho"})"));
    server.respond(json_answer("{}", 401));
    auto [events, received] = make_channel<LoginEvent>();
    // The Copilot base keeps its default, because the login ends at the refused exchange and never
    // gets to use it.
    const CopilotLoginEndpoints endpoints{.github_web_base = server.url(),
                                          .github_api_base = server.url()};
    run_copilot_login(dir.path(), events, CancelToken(), {}, endpoints, timer);
    events.close();
    EXPECT_EQ(testing::failure_text(testing::drain(received)),
              "Copilot token request failed: 401 Unauthorized");
    // The model list is fetched only after a successful exchange, so a failed login leaves no
    // cache file behind.
    EXPECT_FALSE(std::filesystem::exists(copilot_models_path(dir.path())));
}

}  // namespace
}  // namespace moxel
