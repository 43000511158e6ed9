/*
 * Checks how stream_response answers an unknown api and how a dropped stream ends its request,
 * then the environment lookups for cache retention and provider keys, and last the arithmetic of
 * calculate_cost. The stream tests build a Model by hand and pull events or drop the stream, one
 * of them against a local fake server. Tests that depend on environment variables change them
 * through EnvGuard, because the environment is shared by the whole process.
 */
#include "ai/src/stream.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/src/provider_keys.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

// Sets environment variables for one test and restores them after.
class EnvGuard {
  public:
    // A null value removes the variable, so a test can pin it as absent whatever the machine has
    // set.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied before the change, because setenv may invalidate the pointer
        // that getenv returned. nullopt keeps "was unset" apart from "was empty".
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        // Newest first, so a variable set twice ends at its first saved value: unset, then "1",
        // then "2" is undone to "1" and then to unset.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(StreamDispatch, UnknownApiGivesOneErrorEvent) {
    // The api name must match exactly: a change of case or a trailing space is as unknown as the
    // empty string.
    for (std::string api : {"nonsense", "Anthropic-Messages", "openai-completions ", ""}) {
        Model model;
        model.api = api;
        model.provider = "prov";
        model.id = "mid";
        auto stream = stream_response(model, StreamContext{}, StreamOptions::defaults());
        auto event = stream.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, AssistantEventKind::Error);
        EXPECT_EQ(event->reason, "error");
        EXPECT_EQ(event->message.stop_reason, StopReason::Error);
        EXPECT_EQ(event->message.error_message, "no provider registered for api '" + api + "'");
        EXPECT_EQ(event->message.api, api);
        EXPECT_EQ(event->message.provider, "prov");
        EXPECT_EQ(event->message.model, "mid");
        EXPECT_FALSE(stream.next());
    }
}

TEST(StreamDispatch, DroppingTheStreamStopsItsRequestAloneAndWaitsForIt) {
    testing::FakeHttpServer server;
    // The stalled answer keeps the request in flight, so the drop below happens while it is still
    // waiting.
    server.respond({.stall_before_head = true});
    Model model;
    model.api = "anthropic-messages";
    model.provider = "anthropic";
    model.id = "m";
    model.base_url = server.url();
    model.max_tokens = 100;
    StreamOptions options = testing::keyed_options("k");
    const CancelToken callers = options.abort;
    {
        auto stream = stream_response(model, StreamContext{}, options);
        // Without this wait the stream could be dropped before a connection exists, and the
        // disconnect check would have nothing to see.
        ASSERT_TRUE(server.wait_for_requests(1));
    }
    EXPECT_TRUE(server.wait_for_disconnect(0));
    EXPECT_FALSE(callers.is_cancelled());
}

TEST(StreamOptions, CacheRetentionFromTheEnvironment) {
    const std::pair<const char*, CacheRetention> cases[] = {
        {nullptr, CacheRetention::Short}, {"long", CacheRetention::Long},
        {"LONG", CacheRetention::Short},  {" long", CacheRetention::Short},
        {"none", CacheRetention::None},   {"short", CacheRetention::Short},
        {"\xff", CacheRetention::Short},
    };
    for (const auto& [value, expected] : cases) {
        // A fresh guard per case, so each one starts from the original environment.
        EnvGuard env;
        env.set("MOXEL_CACHE_RETENTION", value);
        EXPECT_EQ(cache_retention_from_env(), expected) << (value ? value : "unset");
        EXPECT_EQ(StreamOptions::defaults().cache_retention, expected);
    }
}

TEST(ProviderKeys, EnvironmentTable) {
    EnvGuard env;
    // Set to empty so that "ak" below must come from ANTHROPIC_API_KEY, even on a machine that has
    // a token.
    env.set("ANTHROPIC_OAUTH_TOKEN", "");
    env.set("ANTHROPIC_API_KEY", "ak");
    env.set("OPENAI_API_KEY", "ok");
    env.set("KIMI_API_KEY", "kk");
    env.set("GEMINI_API_KEY", nullptr);
    env.set("GOOGLE_API_KEY", "gk");
    env.set("GROQ_API_KEY", "\xff\xfe");
    EXPECT_EQ(api_key_from_env("anthropic"), "ak");
    EXPECT_EQ(api_key_from_env("openai-codex"), "ok");
    EXPECT_EQ(api_key_from_env("kimi-coding"), "kk");
    EXPECT_EQ(api_key_from_env("google"), "gk");
    EXPECT_EQ(api_key_from_env("groq"), std::nullopt);
    EXPECT_EQ(api_key_from_env("github-copilot"), std::nullopt);
    EXPECT_EQ(api_key_from_env("google-vertex"), "<authenticated>");
    EXPECT_EQ(api_key_from_env("amazon-bedrock"), "<authenticated>");
    EXPECT_EQ(first_set_env_var({"GEMINI_API_KEY", "GOOGLE_API_KEY"}), "GOOGLE_API_KEY");

    StreamOptions options = StreamOptions::defaults();
    // An empty key given in the options is still a given key and wins over the environment; only
    // an absent one falls back to "ak".
    options.api_key = "";
    EXPECT_EQ(resolve_request_api_key(options, "anthropic"), "");
    options.api_key.reset();
    EXPECT_EQ(resolve_request_api_key(options, "anthropic"), "ak");
}

TEST(Cost, PricesEachPartAndSumsInOrder) {
    Model model;
    // Prices per million tokens for input, output, cache read and cache write, so a million input
    // tokens cost exactly 3.0.
    model.cost = {3, 15, 1.25, 3.75};
    Usage usage;
    usage.input = 1'000'000;
    usage.output = 7;
    usage.cache_read = 3;
    usage.cache_write = 1;
    usage.total_tokens = 42;
    calculate_cost(model, usage);
    EXPECT_EQ(usage.cost.input, 3.0);
    // The price is divided before the multiplication; the other order differs in the last bit.
    EXPECT_EQ(usage.cost.output, 7.0 * (15.0 / 1000000.0));
    EXPECT_EQ(usage.cost.cache_read, 3.0 * (1.25 / 1000000.0));
    // Proves that 3 and 1.25 tell the two orders apart; otherwise the check above would pass with
    // either.
    EXPECT_NE(usage.cost.cache_read, 3.0 * 1.25 / 1000000.0);
    EXPECT_EQ(usage.cost.total, ((usage.cost.input + usage.cost.output) + usage.cost.cache_read) +
                                    usage.cost.cache_write);
    // The parts add up to 1,000,011, yet the given total stays 42: only the cost is computed.
    EXPECT_EQ(usage.total_tokens, 42u);

    Model free;
    // Runs on the same usage, so the earlier costs must be overwritten with zeros, not added to.
    calculate_cost(free, usage);
    EXPECT_EQ(usage.cost, Cost{});
}

}  // namespace
}  // namespace moxel
