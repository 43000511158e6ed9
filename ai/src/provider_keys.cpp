/*
 * Finds provider credentials in the process environment and prices the tokens of a response. Key
 * lookup goes through a table that gives each listed provider one or two variables in order of
 * preference, and variables are read through one helper that treats unset, empty and non-UTF-8
 * values alike. Two providers bypass the table: they get a fixed marker as their key, and a
 * separate function tells whether their own variables are set. The environment is read again on
 * each call, so a changed variable takes effect at the next lookup.
 */
#include "ai/src/provider_keys.h"

#include <cstdlib>

#include "platform/src/utf8.h"

namespace moxel {

std::optional<std::string> env_var_nonempty(std::string_view name) {
    // getenv needs a terminated string, which a view does not promise, hence the temporary copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> first_set_env_var(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (env_var_nonempty(name)) return name;
    return std::nullopt;
}

namespace {

struct ProviderKeySource {
    std::string_view provider;
    std::string_view first;
    std::string_view second;  // empty when the provider has one variable
};

// Stands in for a key and is returned without looking at the environment, so receiving it does not
// prove that credentials exist.
constexpr std::string_view kAuthenticatedMarker = "<authenticated>";

// Names are matched exactly, and the first matching row decides. Where a row has two variables the
// left one wins: with both set, anthropic uses the OAuth token, not the API key.
constexpr ProviderKeySource kKeySources[] = {
    {"anthropic", "ANTHROPIC_OAUTH_TOKEN", "ANTHROPIC_API_KEY"},
    {"openai", "OPENAI_API_KEY", ""},
    {"openai-codex", "OPENAI_API_KEY", ""},
    {"azure", "AZURE_OPENAI_API_KEY", "AZURE_API_KEY"},
    {"google", "GEMINI_API_KEY", "GOOGLE_API_KEY"},
    {"deepseek", "DEEPSEEK_API_KEY", ""},
    {"groq", "GROQ_API_KEY", ""},
    {"cerebras", "CEREBRAS_API_KEY", ""},
    {"xai", "XAI_API_KEY", ""},
    {"fireworks", "FIREWORKS_API_KEY", ""},
    {"openrouter", "OPENROUTER_API_KEY", ""},
    {"ai-gateway", "AI_GATEWAY_API_KEY", ""},
    {"zai", "ZAI_API_KEY", ""},
    {"mistral", "MISTRAL_API_KEY", ""},
    {"minimax", "MINIMAX_API_KEY", ""},
    {"moonshot", "MOONSHOT_API_KEY", ""},
    {"opencode", "OPENCODE_API_KEY", ""},
    {"kimi", "KIMI_API_KEY", ""},
    {"kimi-coding", "KIMI_API_KEY", ""},
};

}  // namespace

std::optional<std::string> api_key_from_env(std::string_view provider) {
    // These two count as having a key through their own authentication.
    if (provider == "google-vertex" || provider == "amazon-bedrock")
        return std::string(kAuthenticatedMarker);
    for (const auto& source : kKeySources) {
        if (source.provider != provider) continue;
        // An empty or non-UTF-8 first variable counts as unset, so the second one still gets its
        // turn.
        if (auto value = env_var_nonempty(source.first)) return value;
        if (!source.second.empty()) return env_var_nonempty(source.second);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> ambient_credentials_in_env(std::string_view provider) {
    if (provider == "amazon-bedrock")
        return first_set_env_var({"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_BEARER_TOKEN_BEDROCK"})
            .has_value();
    if (provider == "google-vertex")
        return first_set_env_var({"GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_CLOUD_PROJECT"})
            .has_value();
    return std::nullopt;
}

void calculate_cost(const Model& model, Usage& usage) {
    // Divide the price first, then multiply: the order decides the last bit.
    auto price = [](std::uint64_t tokens, double per_million) {
        // For example, 2000 tokens at 3.0 per million cost 2000 * 0.000003, about 0.006.
        return static_cast<double>(tokens) * (per_million / 1000000.0);
    };
    usage.cost.input = price(usage.input, model.cost.input);
    usage.cost.output = price(usage.output, model.cost.output);
    usage.cost.cache_read = price(usage.cache_read, model.cost.cache_read);
    usage.cost.cache_write = price(usage.cache_write, model.cost.cache_write);
    // Summed from the four parts just written, so it has to come after them.
    usage.cost.total =
        usage.cost.input + usage.cost.output + usage.cost.cache_read + usage.cost.cache_write;
}

}  // namespace moxel
