/*
 * Tests the model catalog, the choice of a model from provider, pattern and thinking level, and
 * the parsing of custom model files. The catalog is one object shared by the whole test program
 * and is built on first use, so a global test environment registers the custom models before the
 * first test runs. The resolve tests depend on that state: they look up models in the same
 * catalog, including the custom ollama one. The custom file test parses its own input without
 * registering it and so leaves the catalog as it was. Another test compares the built-in tables
 * with the JSON file in the source tree.
 */
#include "ai/src/model_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ai/src/builtin_models.h"
#include "ai/src/custom_models.h"
#include "ai/src/resolve_model.h"
#include "platform/src/fs.h"

namespace moxel {
namespace {

// Custom models must be registered before the catalog's first use: this runs before any test.
class RegisterCustomModels : public ::testing::Environment {
  public:
    void SetUp() override {
        // The two providers cover both cases of a merge: openai's gpt-4o exists already and is
        // replaced by "Mine", while ollama and its model are new.
        auto file = parse_custom_models(R"({"providers":{
            "openai":{"baseUrl":"http://127.0.0.1:1/v1","models":[{"id":"gpt-4o","name":"Mine"}]},
            "ollama":{"baseUrl":"http://127.0.0.1:11434/v1","models":[{"id":"qwen2.5-coder:7b"}]}}})");
        // A fatal failure in a global SetUp keeps GoogleTest from running the tests at all, so
        // none of them sees a catalog without these models.
        ASSERT_TRUE(file) << file.error();
        register_custom_models("test models.json", std::move(file->models));
    }
};
// The initializer runs during static initialization, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the environment and deletes it, hence the bare new.
const auto* const kRegister = ::testing::AddGlobalTestEnvironment(new RegisterCustomModels);

TEST(ModelCatalog, ProvidersAndModels) {
    const auto& catalog = ModelCatalog::get();
    EXPECT_EQ(
        catalog.provider_names(),
        (std::vector<std::string>{"anthropic", "azure", "deepseek", "github-copilot", "google",
                                  "groq", "ollama", "openai", "openrouter", "xai"}));
    // The replaced gpt-4o does not add to the count; the ollama model does: 46 + 1 = 47.
    EXPECT_EQ(catalog.all_models().size(), 47u);  // 46 built in, one new custom
    EXPECT_EQ(catalog.models_of("openai").size(), 9u);
    EXPECT_TRUE(catalog.models_of("nobody").empty());
    // Models are keyed by provider and id together, so the override for openai leaves
    // github-copilot's gpt-4o with its own name.
    EXPECT_EQ(catalog.provider("openai")->at("gpt-4o").name, "Mine");
    EXPECT_EQ(catalog.provider("github-copilot")->at("gpt-4o").name, "GPT-4o");
    const auto& copilot = catalog.provider("github-copilot")->at("claude-opus-4.6");
    // Six levels are off, minimal, low, medium, high and xhigh. Further down, one level is what a
    // model without reasoning gets, and five means that xhigh is not on offer.
    EXPECT_EQ(supported_thinking_levels(copilot).size(), 6u);
    EXPECT_EQ(copilot.headers->at("Copilot-Integration-Id"), "vscode-chat");
    EXPECT_EQ(
        supported_thinking_levels(catalog.provider("anthropic")->at("claude-3-5-haiku-20241022"))
            .size(),
        1u);
    EXPECT_EQ(
        supported_thinking_levels(catalog.provider("anthropic")->at("claude-opus-4-1-20250805"))
            .size(),
        5u);
    // The get() at the top of this test has built the catalog by now, so the late call is certain
    // even when this test runs alone.
    testing::internal::CaptureStderr();
    register_custom_models("late.json", {Model{}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "moxel: custom models from late.json registered too late (catalog already built)\n");
}

// The generated tables hold exactly what reading the catalog file gives, model by model and in
// the file's order (compat members in theirs).
TEST(ModelCatalog, BuiltinTablesEqualTheCatalogFile) {
    // The macro must be a string literal, since it is joined to the path at compile time. The file
    // is read from the source tree when the test runs.
    auto text = read_file(MOXEL_SOURCE_DIR "/ai/src/models/models.json");
    ASSERT_TRUE(text) << text.error();
    auto root = parse_json(*text);
    ASSERT_TRUE(root) << root.error();
    const BuiltinCatalog builtin = builtin_catalog();
    // Runs on across all groups: the built-in table is one flat list, while the file nests models
    // under their provider.
    std::size_t index = 0;
    for (const auto& [group, models] : root->items()) {
        for (const auto& [key, value] : models.items()) {
            // Stops before the next line reads past the end, in case the file has more models than
            // the table.
            ASSERT_LT(index, builtin.models.size()) << group << "/" << key;
            const BuiltinModel& entry = builtin.models[index++];
            EXPECT_EQ(builtin[entry.group], group);
            EXPECT_EQ(builtin[entry.key], key);
            auto parsed = model_from_json(value);
            ASSERT_TRUE(parsed) << parsed.error();
            const Model built = builtin.model(entry);
            EXPECT_EQ(built, *parsed) << group << "/" << key;
            if (built.compat && parsed->compat) {
                // Comparing the written text also checks the order of the compat members.
                EXPECT_EQ(to_json_text(*built.compat), to_json_text(*parsed->compat)) << key;
            }
        }
    }
    // Catches the opposite mismatch, a table with entries left over after the file's last model.
    EXPECT_EQ(index, builtin.models.size());
}

TEST(ResolveModel, PatternsTable) {
    struct Case {
        std::optional<std::string> provider, pattern, thinking;
        std::string expected_provider, expected_id;
        ThinkingLevel expected_level;
    };
    using L = ThinkingLevel;
    // A level suffix beats the separate level: "sonnet:xhigh" with "low" gives XHigh. The result
    // is then clamped to the model, so xhigh becomes High for opus 4.1, which has five levels, and
    // high becomes Off for gpt-4o. The ":7b" in "qwen2.5-coder:7b" is no level name and stays part
    // of the id. "deepseek/deepseek-chat" names a provider and an id when no provider is given,
    // but is a whole id under openrouter. "anthropic/" with nothing after the slash yields sonnet,
    // not the opus that an absent pattern gives.
    const Case cases[] = {
        {{}, {}, {}, "anthropic", "claude-opus-4-8", L::High},
        {{}, {}, "off", "anthropic", "claude-opus-4-8", L::Off},
        {{}, "sonnet", {}, "anthropic", "claude-sonnet-4-6", L::High},
        {{}, "haiku", {}, "anthropic", "claude-haiku-4-5-20251001", L::High},
        {{}, "opus:low", {}, "anthropic", "claude-opus-4-8", L::Low},
        {{}, "sonnet:xhigh", "low", "anthropic", "claude-sonnet-4-6", L::XHigh},
        {{}, "claude opus 4.1", "xhigh", "anthropic", "claude-opus-4-1-20250805", L::High},
        {{}, "openai/gpt-4o", "high", "openai", "gpt-4o", L::Off},
        {{}, "openai/gpt", {}, "openai", "gpt-5.4-nano", L::High},
        {{}, "deepseek/deepseek-chat", {}, "deepseek", "deepseek-chat", L::Off},
        {"openrouter",
         "deepseek/deepseek-chat",
         {},
         "openrouter",
         "deepseek/deepseek-chat",
         L::Off},
        {"google", {}, {}, "google", "gemini-3.1-pro-preview", L::High},
        {{}, "anthropic/", {}, "anthropic", "claude-sonnet-4-6", L::High},
        {{}, {}, "HIGH", "anthropic", "claude-opus-4-8", L::High},
        {"ollama", "qwen2.5-coder:7b", {}, "ollama", "qwen2.5-coder:7b", L::Off},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_initial_model(c.provider, c.pattern, c.thinking);
        ASSERT_TRUE(resolved) << c.pattern.value_or("-") << ": " << resolved.error();
        EXPECT_EQ(resolved->first.provider, c.expected_provider) << c.pattern.value_or("-");
        EXPECT_EQ(resolved->first.id, c.expected_id) << c.pattern.value_or("-");
        EXPECT_EQ(resolved->second, c.expected_level) << c.pattern.value_or("-");
    }
}

// Where the provider comes from decides how a pattern with a "/" is read: a provider named for
// the choice (a flag) takes the whole pattern as its own id; one that is only the settings'
// default takes it first, and else leaves "provider/id" to the named provider.
TEST(ResolveModel, ProviderSourcesAndPatterns) {
    enum class Source { Flag, Settings, None };
    struct Case {
        Source source;
        std::optional<std::string> provider;
        std::string pattern;
        std::string expected;  // "provider/id", or the error text
    };
    // The two spellings of sonnet 4.6 show the order of the lookups. With openrouter as the
    // settings' default, "anthropic/claude-sonnet-4.6" is one of its own ids and stays there; the
    // form with "4-6" is not, so it falls through to anthropic. The errors follow the same path:
    // "anthropic/nothing-like-it" is reported against anthropic without its prefix, while
    // "foo/bar" is reported whole against openai, because foo is not a provider.
    const Case cases[] = {
        // A plain pattern.
        {Source::Flag, "openai", "gpt-4o", "openai/gpt-4o"},
        {Source::Settings, "openai", "gpt-4o", "openai/gpt-4o"},
        {Source::Settings, "openai", "sonnet", "model 'sonnet' not found for provider 'openai'"},
        {Source::None, {}, "sonnet", "anthropic/claude-sonnet-4-6"},
        // Provider and id in one.
        {Source::Flag, "openai", "anthropic/claude-sonnet-4-6",
         "model 'anthropic/claude-sonnet-4-6' not found for provider 'openai'"},
        {Source::Settings, "openai", "anthropic/claude-sonnet-4-6", "anthropic/claude-sonnet-4-6"},
        {Source::Settings, "openrouter", "anthropic/claude-sonnet-4-6",
         "anthropic/claude-sonnet-4-6"},
        {Source::Settings, "openai", "anthropic/sonnet:low", "anthropic/claude-sonnet-4-6"},
        {Source::Settings, "openai", "anthropic/nothing-like-it",
         "model 'nothing-like-it' not found for provider 'anthropic'"},
        {Source::Settings, "openai", "foo/bar", "model 'foo/bar' not found for provider 'openai'"},
        {Source::None, {}, "openai/gpt-4o", "openai/gpt-4o"},
        // An id that holds a "/" of its own.
        {Source::Flag, "openrouter", "anthropic/claude-sonnet-4.6",
         "openrouter/anthropic/claude-sonnet-4.6"},
        {Source::Settings, "openrouter", "anthropic/claude-sonnet-4.6",
         "openrouter/anthropic/claude-sonnet-4.6"},
        {Source::Settings, "openrouter", "deepseek/deepseek-chat",
         "openrouter/deepseek/deepseek-chat"},
        {Source::None,
         {},
         "anthropic/claude-sonnet-4.6",
         "model 'claude-sonnet-4.6' not found for provider 'anthropic'"},
    };
    for (const auto& c : cases) {
        // The provider goes into the first argument for a flag and into the second for settings;
        // with None both stay empty.
        auto resolved = resolve_model_choice(
            c.source == Source::Flag ? c.provider : std::nullopt,
            c.source == Source::Settings ? c.provider : std::nullopt, c.pattern, std::nullopt);
        // Success and failure are folded into one string, so a single expected column serves both.
        std::string got =
            resolved ? resolved->first.provider + "/" + resolved->first.id : resolved.error();
        EXPECT_EQ(got, c.expected) << c.provider.value_or("-") << " " << c.pattern;
    }
    // The level of a suffix survives the second reading.
    auto low = resolve_model_choice({}, "openai", "anthropic/sonnet:low", {});
    ASSERT_TRUE(low);
    EXPECT_EQ(low->second, ThinkingLevel::Low);
}

TEST(ResolveModel, Errors) {
    // With no provider given, anthropic is the one searched and named in the error. "gpt-5:fast"
    // is reported whole, as "fast" is not a level that could be split off.
    EXPECT_EQ(resolve_initial_model({}, "foo/bar", {}).error(),
              "model 'foo/bar' not found for provider 'anthropic'");
    EXPECT_EQ(resolve_initial_model("xai", {}, {}).error(), "no default model for provider 'xai'");
    EXPECT_EQ(resolve_initial_model({}, "gpt-5:fast", {}).error(),
              "model 'gpt-5:fast' not found for provider 'anthropic'");
}

TEST(CustomModels, DefaultsInheritanceAndErrors) {
    ::setenv("MOXEL_TEST_KEY", "secret", 1);
    // A "$" in front of an apiKey makes it the name of an environment variable, so MOXEL_TEST_KEY
    // has to be set before this call, and the last variable must really be unset.
    auto file = parse_custom_models(R"({"providers":{
        "local":{"baseUrl":"http://127.0.0.1:8080/v1","apiKey":"lit","models":[{"id":"m1"},{"id":"m2","contextWindow":0,"maxTokens":null}]},
        "anth":{"baseUrl":"http://x","api":"anthropic-messages","compat":{"maxTokensField":"max_tokens"},
                "models":[{"id":"a"},{"id":"b","api":"openai-responses","compat":{}}]},
        "keyonly":{"apiKey":"$MOXEL_TEST_KEY"},
        "nobase":{"apiKey":"k2","models":[{"id":"z"}]},
        "unset":{"apiKey":"$MOXEL_SURELY_UNSET_VAR"}}})");
    ASSERT_TRUE(file) << file.error();
    // Two models come from "local" and two from "anth"; the one under "nobase" is dropped for want
    // of a baseUrl.
    ASSERT_EQ(file->models.size(), 4u);
    const Model& m1 = file->models[0];
    EXPECT_EQ(m1.name, "m1");
    EXPECT_EQ(m1.api, "openai-completions");
    EXPECT_EQ(m1.input, std::vector<std::string>{"text"});
    EXPECT_EQ(m1.context_window, 128000u);
    EXPECT_EQ(m1.max_tokens, 16384u);
    EXPECT_FALSE(m1.headers);
    EXPECT_FALSE(m1.compat);
    // A context window of 0 and a null maxTokens fall back to the same defaults as absent keys.
    EXPECT_EQ(file->models[1].context_window, 128000u);
    EXPECT_EQ(file->models[1].max_tokens, 16384u);
    EXPECT_EQ(file->models[2].api, "anthropic-messages");
    EXPECT_EQ(file->models[2].compat->at("maxTokensField"), "max_tokens");
    EXPECT_EQ(file->models[3].api, "openai-responses");
    // The model's own empty compat replaces the provider's as a whole; the two are not merged, and
    // {} does not count as absent.
    EXPECT_EQ(*file->models[3].compat, Json::object());
    auto keys = file->keys;
    // Sorted on a copy, so the test does not depend on the order in which keys are collected.
    std::sort(keys.begin(), keys.end());
    // "nobase" keeps its key although its models are skipped. The unset variable yields no entry,
    // and no warning either.
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{
                        {"keyonly", "secret"}, {"local", "lit"}, {"nobase", "k2"}}));
    EXPECT_EQ(file->warnings, std::vector<std::string>{
                                  "moxel: provider 'nobase' has models but no baseUrl; skipping"});

    // Each of these makes the whole file fail: a model without an id, a cost that has just one of
    // its prices, a repeated key, and empty text. An empty object is valid and gives no models.
    EXPECT_FALSE(
        parse_custom_models(R"({"providers":{"p":{"baseUrl":"x","models":[{"name":"no id"}]}}})"));
    EXPECT_FALSE(parse_custom_models(
        R"({"providers":{"p":{"baseUrl":"x","models":[{"id":"a","cost":{"input":1}}]}}})"));
    EXPECT_FALSE(parse_custom_models(R"({"providers":{"p":{"baseUrl":"x","baseUrl":"y"}}})"));
    EXPECT_FALSE(parse_custom_models(""));
    auto empty = parse_custom_models("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->models.empty());
}

}  // namespace
}  // namespace moxel
