/*
 * Covers the model record: which thinking levels it supports, how a requested level is clamped to
 * them, and how its fields and compat flags are read from JSON. Clamping builds on the supported
 * levels, so the table for those comes first and sets the rules that the clamping cases rely on.
 * The models are built by hand here, without the catalog.
 */
#include "ai/src/model.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

using L = ThinkingLevel;
using LevelMap = std::map<ThinkingLevel, std::optional<std::string>>;

Model reasoning_model(std::optional<LevelMap> map) {
    Model m;
    m.reasoning = true;
    m.thinking_level_map = std::move(map);
    return m;
}

TEST(ThinkingLevels, SupportedLevelsForEveryKindOfMap) {
    Model plain;
    // A level missing from the map is supported, except XHigh, which needs an entry with a value.
    // A null entry removes its level, as for Minimal, but Off stays even when mapped to null. The
    // mapped strings make no difference to the list.
    const std::pair<Model, std::vector<L>> cases[] = {
        {plain, {L::Off}},
        {reasoning_model(std::nullopt), {L::Off, L::Minimal, L::Low, L::Medium, L::High}},
        {reasoning_model(LevelMap{}), {L::Off, L::Minimal, L::Low, L::Medium, L::High}},
        {reasoning_model(LevelMap{{L::XHigh, "high"}}),
         {L::Off, L::Minimal, L::Low, L::Medium, L::High, L::XHigh}},
        {reasoning_model(LevelMap{{L::Off, std::nullopt}, {L::Minimal, "low"}}),
         {L::Off, L::Minimal, L::Low, L::Medium, L::High}},
        {reasoning_model(LevelMap{{L::XHigh, std::nullopt}}),
         {L::Off, L::Minimal, L::Low, L::Medium, L::High}},
        {reasoning_model(LevelMap{{L::Minimal, std::nullopt}, {L::XHigh, "max"}}),
         {L::Off, L::Low, L::Medium, L::High, L::XHigh}},
        {reasoning_model(LevelMap{{L::Minimal, "low"}}),
         {L::Off, L::Minimal, L::Low, L::Medium, L::High}},
    };
    for (const auto& [model, levels] : cases) EXPECT_EQ(supported_thinking_levels(model), levels);
}

TEST(ThinkingLevels, Clamping) {
    // XHigh is not supported without a map entry, and High is the nearest level that is.
    EXPECT_EQ(clamp_thinking_level(reasoning_model(std::nullopt), L::XHigh), L::High);
    EXPECT_EQ(clamp_thinking_level(reasoning_model(std::nullopt), L::Low), L::Low);
    // A tie between off and low keeps the lower level.
    EXPECT_EQ(
        clamp_thinking_level(reasoning_model(LevelMap{{L::Minimal, std::nullopt}}), L::Minimal),
        L::Off);
    Model plain;
    // The map would allow XHigh, but reasoning is off by default and that decides: every request
    // ends at Off. Note that clamp_thinking_level_for_model() takes the level first and the model
    // second, the reverse of clamp_thinking_level().
    plain.thinking_level_map = LevelMap{{L::XHigh, "high"}};
    for (auto level : kAllThinkingLevels)
        EXPECT_EQ(clamp_thinking_level_for_model(level, plain), L::Off);
    EXPECT_EQ(clamp_thinking_level_for_model(L::Medium, reasoning_model(std::nullopt)), L::Medium);
}

TEST(ThinkingLevels, NamesMatchExactly) {
    EXPECT_EQ(thinking_level_from_name("xhigh"), L::XHigh);
    // Matching is case-sensitive, so a capital letter is enough to get no level.
    EXPECT_EQ(thinking_level_from_name("High"), std::nullopt);
    EXPECT_EQ(thinking_level_name(L::Minimal), "minimal");
}

TEST(AnthropicCompat, ReadsBooleansOrNothing) {
    Model m;
    m.compat = Json::parse(R"({"supportsCacheControlOnTools":true,"other":3})");
    auto compat = anthropic_compat_of(m);
    EXPECT_TRUE(compat.supports_cache_control_on_tools);
    EXPECT_FALSE(compat.force_adaptive_thinking);
    // One known flag of the wrong type voids them all: the string "yes" turns off the valid true
    // beside it. The number under the unknown key "other" above did no such harm.
    m.compat = Json::parse(R"({"supportsCacheControlOnTools":true,"forceAdaptiveThinking":"yes"})");
    EXPECT_FALSE(anthropic_compat_of(m).supports_cache_control_on_tools);
    m.compat = Json("text");
    EXPECT_FALSE(anthropic_compat_of(m).supports_cache_control_on_tools);
}

TEST(ModelJson, ReadsRecordsAndNamesMissingFields) {
    auto json = parse_json(
        R"({"id":"m","name":"M","api":"openai-completions","provider":"p","baseUrl":"https://x",
        "reasoning":true,"thinkingLevelMap":{"xhigh":"high","minimal":null},"input":["text","image"],
        "cost":{"input":1,"output":2.5,"cacheRead":0.1,"cacheWrite":0},"contextWindow":1000,"maxTokens":100,
        "headers":{"X-A":"b"},"compat":{"maxTokensField":"max_tokens"},"extra":1})");
    ASSERT_TRUE(json);
    auto model = model_from_json(*json);
    ASSERT_TRUE(model) << model.error();
    EXPECT_TRUE(model->accepts_images());
    EXPECT_EQ(model->cost.output, 2.5);
    // The null for minimal takes one level out and the entry for xhigh adds one, which leaves
    // five.
    EXPECT_EQ(supported_thinking_levels(*model),
              (std::vector<L>{L::Off, L::Low, L::Medium, L::High, L::XHigh}));
    EXPECT_EQ(model->compat_value("maxTokensField")->get<std::string>(), "max_tokens");

    // Each broken variant starts from a fresh copy of the valid record, so exactly one thing is
    // wrong with it.
    Json missing = *json;
    missing.erase("baseUrl");
    EXPECT_EQ(model_from_json(missing).error(), "missing field `baseUrl`");
    Json bad_level = *json;
    bad_level["thinkingLevelMap"] = Json::parse(R"({"huge":"x"})");
    EXPECT_FALSE(model_from_json(bad_level));
    Json wrong_type = *json;
    wrong_type["contextWindow"] = "big";
    EXPECT_FALSE(model_from_json(wrong_type));
    // Repeated keys are refused by the parser itself, before model_from_json() gets to see a
    // record.
    EXPECT_FALSE(parse_json(R"({"id":"a","id":"b"})"));
}

}  // namespace
}  // namespace moxel
