#include "cli/src/login/credential_flags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "auth/src/auth_store.h"
#include "auth/tests/login_test_support.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;

// A run of one flag with stdin given and stdout and stderr captured.
class CredentialFlags : public ::testing::Test {
  protected:
    struct Run {
        int code;
        std::string out;
        std::string err;
    };

    template <class Flag>
    Run run(Flag&& flag, std::string input = "") {
        char* out_text = nullptr;
        char* err_text = nullptr;
        std::size_t out_size = 0;
        std::size_t err_size = 0;
        std::FILE* out = open_memstream(&out_text, &out_size);
        std::FILE* err = open_memstream(&err_text, &err_size);
        std::FILE* in = std::tmpfile();
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        const CredentialFlagContext context = context_with(out, err, in);
        const int code = flag(context);
        std::fclose(out);
        std::fclose(err);
        std::fclose(in);
        Run result{code, std::string(out_text, out_size), std::string(err_text, err_size)};
        std::free(out_text);
        std::free(err_text);
        return result;
    }

    // The test's folder, endpoints and environment with the given streams.
    CredentialFlagContext context_with(std::FILE* out, std::FILE* err, std::FILE* in) {
        CredentialFlagContext context;
        context.config_dir = folder();
        context.out = out;
        context.err = err;
        context.in = in;
        context.endpoints = endpoints_;
        context.key_from_env = [this](std::string_view provider) -> std::optional<std::string> {
            if (env_.contains(std::string(provider))) return env_.at(std::string(provider));
            return std::nullopt;
        };
        return context;
    }

    std::filesystem::path folder() const { return dir_.path() / "cfg"; }

    // The callback of the login gets a port that was free a moment ago.
    void use_a_free_callback_port() {
        auto free_port = CallbackListener::bind(0);
        ASSERT_TRUE(free_port);
        endpoints_.callback_port = free_port->port();
    }
    // The token endpoint answers the next exchange with a credential.
    void answer_with_tokens() {
        server_.respond({.status = 200,
                         .headers = {{"content-type", "application/json"}},
                         .body = R"({"refresh_token":"r","access_token":"a","expires_in":3600})"});
    }

    CliArgs login(std::string provider) {
        CliArgs args;
        args.login = std::move(provider);
        return args;
    }
    CliArgs logout(std::string provider) {
        CliArgs args;
        args.logout = std::move(provider);
        return args;
    }

    testing::TempDir dir_;
    FakeHttpServer server_;
    AnthropicLoginEndpoints endpoints_{.authorize_url = "https://auth.invalid/oauth/authorize",
                                       .token_url = server_.url() + "/v1/oauth/token"};
    std::map<std::string, std::string> env_;
};

TEST_F(CredentialFlags, LoginRefusesOtherProviders) {
    for (std::string provider : {"openai", "Anthropic", ""}) {
        const Run result = run([&](const auto& c) { return run_login_flag(login(provider), c); });
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "moxel: --login only supports 'anthropic' for now\n");
    }
}

TEST_F(CredentialFlags, LoginFallsBackToThePastedCode) {
    auto taken = CallbackListener::bind(0);
    ASSERT_TRUE(taken);
    endpoints_.callback_port = taken->port();
    answer_with_tokens();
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
    const std::size_t second = result.out.find(prefix, 1);
    ASSERT_NE(second, std::string::npos);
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
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* out = ::fdopen(fds[1], "w");
    // The browser: reads the shown address and follows the redirect with its state.
    std::string state;
    std::thread browser([&] {
        std::FILE* shown = ::fdopen(fds[0], "r");
        char line[4096];
        while (state.empty() && std::fgets(line, sizeof line, shown)) {
            const std::string text = line;
            const std::size_t at = text.find("&state=");
            if (at != std::string::npos) state = text.substr(at + 7, text.find('\n') - at - 7);
        }
        std::string reply;
        while (!state.empty() && reply.empty()) {
            reply = testing::send_to_callback(
                endpoints_.callback_port, "GET /callback?code=K&state=" + state + " HTTP/1.1\r\n");
            if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        while (std::fgets(line, sizeof line, shown)) {
        }
        std::fclose(shown);
    });
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    const int code = run_login_flag(login("anthropic"), context_with(out, err, in));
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

TEST_F(CredentialFlags, FailedPastedExchangeStoresNothing) {
    auto taken = CallbackListener::bind(0);
    ASSERT_TRUE(taken);
    endpoints_.callback_port = taken->port();
    server_.respond({.status = 400, .headers = {}, .body = "bad"});
    const Run result =
        run([&](const auto& c) { return run_login_flag(login("anthropic"), c); }, "C\n");
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(
        result.err.ends_with("moxel: login failed: Token exchange failed: 400 Bad Request\n"))
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(auth_json_path(folder())));
}

TEST_F(CredentialFlags, Logout) {
    ASSERT_TRUE(store_api_key(folder(), "openai", "k"));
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

TEST_F(CredentialFlags, SetKey) {
    const std::tuple<std::string, int, std::string, std::string, std::string> cases[] = {
        {" openai = sk=a=b ", 0, "moxel: stored api_key for openai\n", "openai", "sk=a=b"},
        {"=", 0, "moxel: stored api_key for \n", "", ""},
    };
    for (const auto& [value, code, out, provider, key] : cases) {
        const Run result = run([&](const auto& c) { return run_set_key_flag(value, c); });
        EXPECT_EQ(result.code, code);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(std::get<ApiKeyCredential>(load_auth_file(folder()).at(provider)).key, key);
    }
    // "-" takes the key from stdin, trimmed; no key there stores nothing.
    const Run piped =
        run([&](const auto& c) { return run_set_key_flag(" groq = - ", c); }, "  gsk-1=2 \n");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, "moxel: stored api_key for groq\n");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(std::get<ApiKeyCredential>(load_auth_file(folder()).at("groq")).key, "gsk-1=2");
    const Run empty = run([&](const auto& c) { return run_set_key_flag("xai=-", c); }, " \n");
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.err, "moxel: --set-key: no key on stdin\n");
    EXPECT_FALSE(load_auth_file(folder()).contains("xai"));

    const Run bad = run([&](const auto& c) { return run_set_key_flag("openai", c); });
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "moxel: --set-key expects provider=key\n");
}

TEST_F(CredentialFlags, StoreFailuresExitWithOne) {
    dir_.write("cfg", "a file where the folder should be");
    const Run set_key = run([&](const auto& c) { return run_set_key_flag("openai=k", c); });
    EXPECT_EQ(set_key.code, 1);
    EXPECT_TRUE(set_key.err.starts_with("moxel: ")) << set_key.err;
    EXPECT_EQ(set_key.out, "");
}

TEST_F(CredentialFlags, AuthStatus) {
    EXPECT_EQ(run([&](const auto& c) { return run_auth_status_flag(c); }).out,
              "(no credentials found; set a provider env var or run --login)\n");
    ASSERT_TRUE(store_api_key(folder(), "openai", "k"));
    ASSERT_TRUE(store_oauth_credential(folder(), "anthropic", {"r", "a", 1}));
    env_["openai"] = "x";
    env_["groq"] = "y";
    const Run result = run([&](const auto& c) { return run_auth_status_flag(c); });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "anthropic: auth.json (oauth)\ngroq: env\nopenai: auth.json (api_key)\n");
}

Model model(std::string provider, std::string id, std::string name, std::uint64_t context,
            std::uint64_t max_out, bool reasoning) {
    Model m;
    m.provider = std::move(provider);
    m.id = std::move(id);
    m.name = std::move(name);
    m.context_window = context;
    m.max_tokens = max_out;
    m.reasoning = reasoning;
    return m;
}

TEST(ModelListing, SortsFormatsAndFilters) {
    const std::vector<Model> models = {
        model("openai", "gpt-x", "GPT X", 1000000, 32000, true),
        model("anthropic", "claude-b", "Claude B", 200000, 64000, false),
        model("anthropic", "claude-a", "Claude A", 999999, 8, true),
        model("local", "tiny", "Tiny", 500, 100, false),
    };
    EXPECT_EQ(model_listing_text(models, std::nullopt),
              "PROVIDER     MODEL                            NAME                       CONTEXT   "
              "MAXOUT  THINK\n"
              "anthropic    claude-a                         Claude A                      999K    "
              "    8    yes\n"
              "anthropic    claude-b                         Claude B                      200K    "
              "64000     no\n"
              "local        tiny                             Tiny                            0K    "
              "  100     no\n"
              "openai       gpt-x                            GPT X                           1M    "
              "32000    yes\n");
    const std::string header = model_listing_text({}, std::nullopt);
    EXPECT_EQ(model_listing_text(models, "nothing"), header);
    EXPECT_EQ(model_listing_text(models, "CLAUDE B"),
              header + model_listing_text({models[1]}, std::nullopt).substr(header.size()));
    EXPECT_EQ(model_listing_text(models, "gpt").size(), model_listing_text(models, "GPT").size());
    EXPECT_EQ(model_listing_text({model("p", "x", "ÉCLAIR", 1, 1, false)}, "éclair").size(),
              model_listing_text({model("p", "x", "ÉCLAIR", 1, 1, false)}, std::nullopt).size());
    // A value longer than its column pushes the rest of the line to the right.
    EXPECT_EQ(
        model_listing_text({model("a-very-long-provider", "m", "n", 1000, 1, false)}, std::nullopt)
            .substr(header.size()),
        "a-very-long-provider m" + std::string(32, ' ') + "n" + std::string(31, ' ') +
            "1K        1     no\n");
}

}  // namespace
}  // namespace moxel
