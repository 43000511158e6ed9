/*
 * Builds the provider rows of the login menu and the entries of the logout menu, and carries out a
 * logout. For each provider it combines a display name with a status that depends on the stored
 * credentials, the environment and the kind of login being offered. Names come from a fixed table
 * or are derived from the id, and status texts name an environment variable but never show its
 * value. Everything is looked up anew on each call, so a rebuilt list shows the current state.
 */
#include "cli/src/modes/interactive/overlays/login_menu.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "ai/src/model_catalog.h"
#include "ai/src/provider_keys.h"
#include "auth/src/login/copilot_models.h"
#include "platform/src/unicode_case.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

// Ids missing here get a name derived by provider_display_name, so an entry is needed only where
// that result would be wrong, as with "xai", which would become "Xai".
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> display_names{{
    {"anthropic", "Anthropic (Claude Pro/Max)"},
    {"amazon-bedrock", "Amazon Bedrock"},
    {"azure", "Azure OpenAI"},
    {"azure-openai-responses", "Azure OpenAI Responses"},
    {"cerebras", "Cerebras"},
    {"cloudflare-ai-gateway", "Cloudflare AI Gateway"},
    {"cloudflare-workers-ai", "Cloudflare Workers AI"},
    {"deepseek", "DeepSeek"},
    {"fireworks", "Fireworks"},
    {"google", "Google Gemini"},
    {"google-vertex", "Google Vertex AI"},
    {"groq", "Groq"},
    {"huggingface", "Hugging Face"},
    {"kimi-coding", "Kimi For Coding"},
    {"mistral", "Mistral"},
    {"minimax", "MiniMax"},
    {"minimax-cn", "MiniMax (China)"},
    {"moonshotai", "Moonshot AI"},
    {"moonshotai-cn", "Moonshot AI (China)"},
    {"opencode", "OpenCode Zen"},
    {"opencode-go", "OpenCode Go"},
    {"openai", "OpenAI"},
    {"openrouter", "OpenRouter"},
    {"together", "Together AI"},
    {"vercel-ai-gateway", "Vercel AI Gateway"},
    {"xai", "xAI"},
    {"zai", "ZAI"},
}};

// The subscription logins, in menu order, with the names the menu gives them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> subscription_providers{{
    {"anthropic", "Anthropic (Claude Pro/Max)"},
    {"openai-codex", "ChatGPT Plus/Pro (Codex Subscription)"},
    {"github-copilot", "GitHub Copilot"},
}};

// The order of the names matters: the first one that is set is the one reported.
struct EnvVariables {
    std::string_view provider;
    std::array<std::string_view, 2> names;  // empty names unused
};

constexpr std::array<EnvVariables, 18> status_variables{{
    {"anthropic", {"ANTHROPIC_OAUTH_TOKEN", "ANTHROPIC_API_KEY"}},
    {"openai", {"OPENAI_API_KEY", ""}},
    {"openai-codex", {"OPENAI_API_KEY", ""}},
    {"azure", {"AZURE_OPENAI_API_KEY", "AZURE_API_KEY"}},
    {"google", {"GEMINI_API_KEY", "GOOGLE_API_KEY"}},
    {"deepseek", {"DEEPSEEK_API_KEY", ""}},
    {"groq", {"GROQ_API_KEY", ""}},
    {"cerebras", {"CEREBRAS_API_KEY", ""}},
    {"xai", {"XAI_API_KEY", ""}},
    {"fireworks", {"FIREWORKS_API_KEY", ""}},
    {"openrouter", {"OPENROUTER_API_KEY", ""}},
    {"ai-gateway", {"AI_GATEWAY_API_KEY", ""}},
    {"zai", {"ZAI_API_KEY", ""}},
    {"mistral", {"MISTRAL_API_KEY", ""}},
    {"minimax", {"MINIMAX_API_KEY", ""}},
    {"moonshot", {"MOONSHOT_API_KEY", ""}},
    {"opencode", {"OPENCODE_API_KEY", ""}},
    {"kimi-coding", {"KIMI_API_KEY", ""}},
}};

// The first of the provider's variables that is set and not empty.
std::optional<std::string_view> set_variable_of(std::string_view provider) {
    // An alias: "kimi" shares the table entry of "kimi-coding".
    if (provider == "kimi") provider = "kimi-coding";
    for (const auto& entry : status_variables) {
        if (entry.provider != provider) continue;
        for (std::string_view name : entry.names) {
            if (name.empty()) continue;
            // getenv needs a terminated string, which a string_view does not promise, hence the
            // copy. A variable set to an empty value counts as not set.
            const char* value = std::getenv(std::string(name).c_str());
            if (value && *value) return name;
        }
    }
    return std::nullopt;
}

// Passed to auth_status_of by both the status text and the logout, so they judge the environment
// by the same lookup.
EnvKeyLookup environment_keys() {
    return [](std::string_view provider) { return api_key_from_env(provider); };
}

// Compares without regard to case first: by bytes alone "ZAI" would come before "xAI". Names that
// differ only in case are then ordered by their bytes, so the order does not depend on the input.
void sort_by_name(std::vector<LoginProviderRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        const std::string la = to_lower_full(a.name), lb = to_lower_full(b.name);
        if (la != lb) return la < lb;
        return a.name < b.name;
    });
}

// The text with its first character in upper case, by the full mapping ("\u00df" gives "SS").
std::string with_upper_case_first(std::string_view text) {
    // The text must not be empty, since front() has no meaning then; the caller skips empty parts.
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) {
        std::string out(text);
        if (first >= 'a' && first <= 'z') out[0] = static_cast<char>(first - 'a' + 'A');
        return out;
    }
    // Invalid bytes are replaced first, so the macros below read well-formed UTF-8. After U8_NEXT,
    // `length` is the number of bytes the first character takes.
    std::string valid = decode_utf8_lossy(text);
    UChar32 code_point = 0;
    std::int32_t length = 0;
    U8_NEXT(valid.data(), length, static_cast<std::int32_t>(valid.size()), code_point);
    // ICU's case mapping works on UTF-16, where one code point takes one or two units.
    std::array<UChar, 2> source{};
    std::int32_t source_length = 0;
    UBool overflow = false;
    U16_APPEND(source.data(), source_length, 2, code_point, overflow);
    std::array<UChar, 8> upper{};  // a full mapping yields at most three characters
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is ICU's root locale, so the result does not change with the system's
    // language.
    const std::int32_t upper_length =
        u_strToUpper(upper.data(), upper.size(), source.data(), source_length, "", &status);
    if (U_FAILURE(status) || overflow) return valid;
    std::string out;
    for (std::int32_t i = 0; i < upper_length;) {
        UChar32 c = 0;
        U16_NEXT(upper.data(), i, upper_length, c);
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out + valid.substr(static_cast<std::size_t>(length));
}

}  // namespace

std::string provider_display_name(std::string_view provider) {
    for (const auto& [id, name] : display_names)
        if (id == provider) return std::string(name);
    std::string shown;
    std::size_t start = 0;
    // Cuts the id at hyphens and underscores and joins the parts with spaces: "github-copilot"
    // gives "Github Copilot". Empty parts are skipped, so "a--b" gives "A B" and an empty id gives
    // an empty name. The last part sets `start` past the end, which stops the loop.
    while (start <= provider.size()) {
        std::size_t end = provider.find_first_of("-_", start);
        if (end == std::string_view::npos) end = provider.size();
        std::string part(provider.substr(start, end - start));
        if (!part.empty()) {
            part = with_upper_case_first(part);
            if (!shown.empty()) shown += ' ';
            shown += part;
        }
        start = end + 1;
    }
    return shown;
}

std::string provider_status_text(const std::filesystem::path& config_folder,
                                 std::string_view provider, bool api_key_mode) {
    // The check mark means configured for the kind of login being offered, the bullet that it is
    // not, or only for the other kind. A stored API key thus gets the check mark in the API key
    // list and a bullet in the subscription list.
    switch (auth_status_of(config_folder, provider, environment_keys())) {
        case CredentialKind::StoredApiKey:
            return api_key_mode ? " \u2713 configured" : " \u2022 API key configured";
        case CredentialKind::StoredOAuth:
            return api_key_mode ? " \u2022 subscription configured" : " \u2713 configured";
        case CredentialKind::Environment:
            // A key from the environment is no subscription, so the subscription list shows the
            // provider as unconfigured.
            if (!api_key_mode) break;
            if (auto name = set_variable_of(provider)) return " \u2713 env: " + std::string(*name);
            // A key was found in the environment, but no variable in the table accounts for it, so
            // none is named.
            return " \u2713 env";
        case CredentialKind::None:
            break;
    }
    return " \u2022 unconfigured";
}

std::vector<LoginProviderRow> login_provider_list(const std::filesystem::path& config_folder,
                                                  bool api_key_mode) {
    std::vector<LoginProviderRow> rows;
    if (api_key_mode) {
        for (const std::string& id : ModelCatalog::get().provider_names()) {
            // These two are offered as subscription logins only. "anthropic" stays, so it appears
            // in both lists.
            if (id == "openai-codex" || id == "github-copilot") continue;
            rows.push_back({id, provider_display_name(id),
                            provider_status_text(config_folder, id, true), true});
        }
    } else {
        for (const auto& [id, name] : subscription_providers)
            rows.push_back({std::string(id), std::string(name),
                            provider_status_text(config_folder, id, false), false});
    }
    sort_by_name(rows);
    return rows;
}

std::vector<LogoutEntry> logout_entries(
    const std::vector<std::pair<std::string, CredentialKind>>& configured) {
    std::vector<LogoutEntry> entries;
    for (const auto& [provider, kind] : configured) {
        // Only stored credentials can be removed by a logout; a key from the environment gets no
        // entry.
        if (kind != CredentialKind::StoredApiKey && kind != CredentialKind::StoredOAuth) continue;
        entries.push_back(
            {provider, provider_display_name(provider), kind == CredentialKind::StoredApiKey});
    }
    return entries;
}

void logout_provider(InteractiveApp& app, std::string_view provider) {
    // Read before anything is removed, because afterwards the kind of credential could no longer
    // be told and the notice depends on it.
    const CredentialKind state =
        auth_status_of(app.facts.config_folder, provider, environment_keys());
    const std::string name = provider_display_name(provider);
    if (provider == "github-copilot") {
        std::error_code ignored;
        // The models file goes with the Copilot login. An error, such as one from a file that
        // cannot be deleted, does not stop the logout.
        std::filesystem::remove(copilot_models_path(app.facts.config_folder), ignored);
    }
    auto removed = remove_credential(app.facts.config_folder, provider);
    if (!removed) {
        app.view.set_notice("Logout failed: " + removed.error());
    } else if (!*removed) {
        // The call succeeded but there was nothing to remove, which is not reported as a failure.
        app.view.set_notice("No stored credentials for " + name + ".");
    } else if (state == CredentialKind::StoredOAuth) {
        app.view.set_notice("Logged out of " + name);
    } else {
        app.view.set_notice("Removed stored API key for " + name +
                            ". Environment variables and models.json config are unchanged.");
    }
}

}  // namespace moxel
