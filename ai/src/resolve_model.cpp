/*
 * Turns the user's provider, model pattern and thinking level into one catalog model and a level
 * clamped for it. A level named after the pattern's last ":" is split off first, then the provider
 * is settled, and then the model is sought by exact id before any partial match.
 * resolve_model_choice wraps this with a default provider and a second attempt in which the
 * pattern may name its own provider.
 */
#include "ai/src/resolve_model.h"

#include <algorithm>

#include "ai/src/model_catalog.h"
#include "platform/src/unicode_case.h"

namespace moxel {

std::optional<ThinkingLevel> parse_thinking_level(std::string_view text) {
    return thinking_level_from_name(text);
}

// Looks at the part after the last "-", or at the whole id when there is none: "m-12345678" counts
// as dated, "m-1234" does not. The digits are not checked to form a real date.
bool is_dated_model_id(std::string_view id) {
    auto dash = id.rfind('-');
    std::string_view tail = dash == std::string_view::npos ? id : id.substr(dash + 1);
    return tail.size() == 8 &&
           std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Undated ids come first, then the greater id in plain text order, so "m-9" goes before "m-10".
bool fuzzy_candidate_before(const Model& a, const Model& b) {
    bool a_dated = is_dated_model_id(a.id), b_dated = is_dated_model_id(b.id);
    if (a_dated != b_dated) return !a_dated;
    return a.id > b.id;
}

// The caller must pass text already lowered with to_lower_full; only the model's side is lowered
// here. An empty text matches every model.
bool model_id_matches_fuzzy(const Model& model, std::string_view lowered_text) {
    return to_lower_full(model.id).find(lowered_text) != std::string::npos ||
           to_lower_full(model.name).find(lowered_text) != std::string::npos;
}

namespace {

std::optional<std::string_view> default_model_id(std::string_view provider) {
    static constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
        {"anthropic", "claude-opus-4-8"},
        {"google", "gemini-3.1-pro-preview"},
        {"openai", "gpt-5.4-mini"},
        {"openrouter", "deepseek/deepseek-chat"},
        {"github-copilot", "claude-opus-4.8"},
    };
    for (const auto& [name, id] : kDefaults)
        if (name == provider) return id;
    return std::nullopt;
}

// The level that the text after a pattern's last ":" names, if any.
std::optional<ThinkingLevel> thinking_suffix(std::string_view pattern) {
    const auto colon = pattern.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return parse_thinking_level(pattern.substr(colon + 1));
}

}  // namespace

std::optional<ThinkingLevel> named_thinking_level(const std::optional<std::string>& pattern,
                                                  const std::optional<std::string>& thinking) {
    // A level in the pattern wins over the separate argument. A thinking text that names no level
    // gives nothing, not an error, and resolve_initial_model then uses the default level.
    if (pattern)
        if (auto suffix = thinking_suffix(*pattern)) return suffix;
    if (thinking) return parse_thinking_level(*thinking);
    return std::nullopt;
}

Result<std::pair<Model, ThinkingLevel>> resolve_initial_model(
    const std::optional<std::string>& provider_arg, const std::optional<std::string>& pattern_arg,
    const std::optional<std::string>& thinking) {
    const ThinkingLevel level =
        named_thinking_level(pattern_arg, thinking).value_or(kDefaultThinkingLevel);
    std::optional<std::string> pattern = pattern_arg;
    // Cut only when the suffix is a level; an id that merely contains ":" stays whole.
    if (pattern && thinking_suffix(*pattern)) pattern->resize(pattern->rfind(':'));

    const ModelCatalog& catalog = ModelCatalog::get();
    std::string provider;
    std::optional<std::string> text;
    if (provider_arg) {
        // With an explicit provider the pattern is not split at "/", because ids may contain one,
        // as "deepseek/deepseek-chat" under "openrouter" does.
        provider = *provider_arg;
        text = pattern;
    } else if (!pattern) {
        provider = "anthropic";
    } else {
        auto slash = pattern->find('/');
        // The part before the first "/" counts as a provider only if the catalog knows it.
        // Otherwise the whole pattern, slash included, is looked up under "anthropic".
        if (slash != std::string::npos && catalog.provider(pattern->substr(0, slash))) {
            provider = pattern->substr(0, slash);
            text = pattern->substr(slash + 1);
        } else {
            provider = "anthropic";
            text = pattern;
        }
    }

    if (!text) {
        auto id = default_model_id(provider);
        if (!id) return fail("no default model for provider '" + provider + "'");
        text = std::string(*id);
    }

    // The exact id goes first, so a model whose id is also part of longer ids can still be chosen.
    // This comparison respects case; the partial one below does not.
    if (const auto* group = catalog.provider(provider)) {
        if (auto it = group->find(*text); it != group->end())
            return std::pair{it->second, clamp_thinking_level_for_model(level, it->second)};
    }

    std::string lowered = to_lower_full(*text);
    std::vector<Model> candidates;
    for (auto& model : catalog.models_of(provider))
        if (model_id_matches_fuzzy(model, lowered)) candidates.push_back(std::move(model));
    if (candidates.empty())
        return fail("model '" + *text + "' not found for provider '" + provider + "'");
    std::stable_sort(candidates.begin(), candidates.end(), fuzzy_candidate_before);
    // Clamped before the front candidate is moved out in the return, since the clamp reads that
    // model.
    ThinkingLevel clamped = clamp_thinking_level_for_model(level, candidates.front());
    return std::pair{std::move(candidates.front()), clamped};
}

Result<std::pair<Model, ThinkingLevel>> resolve_model_choice(
    const std::optional<std::string>& chosen_provider,
    const std::optional<std::string>& default_provider, const std::optional<std::string>& pattern,
    const std::optional<std::string>& thinking) {
    if (chosen_provider || !default_provider)
        return resolve_initial_model(chosen_provider, pattern, thinking);
    auto in_default = resolve_initial_model(default_provider, pattern, thinking);
    // Without a pattern there is nothing to try elsewhere, so the failure stands.
    if (in_default || !pattern) return in_default;
    auto slash = pattern->find('/');
    if (slash == std::string::npos || !ModelCatalog::get().provider(pattern->substr(0, slash)))
        return in_default;
    // Passing no provider is what lets resolve_initial_model split the pattern at "/". If this
    // attempt fails too, its error is the one returned, not that of the default provider.
    return resolve_initial_model(std::nullopt, pattern, thinking);
}

}  // namespace moxel
