#include "cli/src/login/credential_flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "ai/src/model_catalog.h"
#include "ai/src/provider_keys.h"
#include "auth/src/login/callback_or_paste.h"
#include "auth/src/oauth/pkce.h"
#include "config/src/config_dir.h"
#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"

namespace moxel {

namespace {

void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

EnvKeyLookup env_lookup(const CredentialFlagContext& context) {
    if (context.key_from_env) return context.key_from_env;
    return [](std::string_view provider) { return api_key_from_env(provider); };
}

void show_authorize_url(const CredentialFlagContext& context, std::string_view url) {
    put(context.out, fmt::format("Open this URL to authorize moxel:\n  {}\n", url));
    std::fflush(context.out);
}

// One line without its line feed; end of input gives what was read (possibly nothing).
Result<std::string> read_line(std::FILE* in) {
    std::string line;
    while (true) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            if (std::ferror(in)) return fail("cannot read stdin");
            return line;
        }
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
}

Result<OAuthFields> callback_login(const CredentialFlagContext& context) {
    const AnthropicLoginStart start = begin_anthropic_login(context.endpoints);
    show_authorize_url(context, start.url);
    // Nothing here cancels the wait: the user ends a login they gave up on with Ctrl+C.
    auto code =
        await_anthropic_callback(start.state, CancelToken(), context.endpoints.callback_port);
    if (!code) return fail(code.error());
    return exchange_anthropic_code(*code, start.verifier, context.endpoints.token_url);
}

Result<OAuthFields> pasted_code_login(const CredentialFlagContext& context) {
    const PkcePair pkce = generate_pkce();
    const std::string state = generate_oauth_state();
    show_authorize_url(
        context, anthropic_authorize_url(pkce.challenge, state, context.endpoints.authorize_url));
    put(context.out, "Paste the authorization code: ");
    std::fflush(context.out);
    auto line = read_line(context.in);
    if (!line) return fail(line.error());
    return exchange_anthropic_code(trim_unicode_space(*line), pkce.verifier,
                                   context.endpoints.token_url);
}

std::string trim_blanks(std::string_view text) { return std::string(trim_unicode_space(text)); }

// Runs `flag` with the configuration folder of the process, its own streams and the real
// endpoints; without a folder it reports that and fails.
int with_process_context(const std::function<int(const CredentialFlagContext&)>& flag) {
    auto folder = config_dir();
    if (!folder) {
        put(stderr, fmt::format("moxel: {}\n", kNoConfigDirMessage));
        return 1;
    }
    CredentialFlagContext context;
    context.config_dir = *folder;
    return flag(context);
}

}  // namespace

int run_login_flag(const CliArgs& args, const CredentialFlagContext& context) {
    const std::string provider = args.login.value_or("");
    if (provider != "anthropic") {
        put(context.err, "moxel: --login only supports 'anthropic' for now\n");
        return 2;
    }
    auto fields = callback_login(context);
    if (!fields) {
        put(context.err,
            fmt::format("moxel: callback login failed ({}); falling back to pasted code\n",
                        fields.error()));
        fields = pasted_code_login(context);
        if (!fields) {
            put(context.err, fmt::format("moxel: login failed: {}\n", fields.error()));
            return 1;
        }
    }
    if (auto stored = store_oauth_credential(context.config_dir, provider, *fields); !stored) {
        put(context.err, fmt::format("moxel: {}\n", stored.error()));
        return 1;
    }
    put(context.out, fmt::format("moxel: stored oauth credentials for {}\n", provider));
    return 0;
}

int run_logout_flag(const CliArgs& args, const CredentialFlagContext& context) {
    const std::string provider = args.logout.value_or("");
    auto removed = remove_credential(context.config_dir, provider);
    if (!removed) {
        put(context.err, fmt::format("moxel: {}\n", removed.error()));
        return 1;
    }
    if (*removed) {
        put(context.out, fmt::format("moxel: removed credentials for {}\n", provider));
    } else {
        put(context.out, fmt::format("moxel: no stored credentials for {}\n", provider));
    }
    return 0;
}

int run_set_key_flag(std::string_view value, const CredentialFlagContext& context) {
    const std::size_t eq = value.find('=');
    if (eq == std::string_view::npos) {
        put(context.err, "moxel: --set-key expects provider=key\n");
        return 2;
    }
    const std::string provider = trim_blanks(value.substr(0, eq));
    const std::string key = trim_blanks(value.substr(eq + 1));
    if (auto stored = store_api_key(context.config_dir, provider, key); !stored) {
        put(context.err, fmt::format("moxel: {}\n", stored.error()));
        return 1;
    }
    put(context.out, fmt::format("moxel: stored api_key for {}\n", provider));
    return 0;
}

int run_auth_status_flag(const CredentialFlagContext& context) {
    const auto providers = list_configured_providers(context.config_dir, env_lookup(context));
    if (providers.empty())
        put(context.out, "(no credentials found; set a provider env var or run --login)\n");
    for (const auto& [provider, kind] : providers)
        put(context.out, fmt::format("{}: {}\n", provider, credential_kind_display(kind)));
    return 0;
}

std::pair<std::string_view, std::string_view> model_sort_key(const Model& model) {
    return {model.provider, model.id};
}

bool compare_models_by_key(const Model& left, const Model& right) {
    return model_sort_key(left) < model_sort_key(right);
}

std::string context_window_label(std::uint64_t tokens) {
    if (tokens > 999999) return fmt::format("{}M", tokens / 1000000);
    return fmt::format("{}K", tokens / 1000);
}

std::string model_listing_text(std::vector<Model> models,
                               const std::optional<std::string>& search) {
    if (models.size() >= 2) std::stable_sort(models.begin(), models.end(), compare_models_by_key);
    constexpr std::string_view kLine = "{:<12} {:<32} {:<24} {:>9} {:>8} {:>6}\n";
    std::string text =
        fmt::format(kLine, "PROVIDER", "MODEL", "NAME", "CONTEXT", "MAXOUT", "THINK");
    const std::optional<std::string> needle =
        search ? std::optional<std::string>(to_lower_full(*search)) : std::nullopt;
    for (const Model& model : models) {
        if (needle && to_lower_full(model.id).find(*needle) == std::string::npos &&
            to_lower_full(model.name).find(*needle) == std::string::npos)
            continue;
        text += fmt::format(kLine, model.provider, model.id, model.name,
                            context_window_label(model.context_window), model.max_tokens,
                            model.reasoning ? "yes" : "no");
    }
    return text;
}

int run_login_flag(const CliArgs& args) {
    return with_process_context(
        [&](const CredentialFlagContext& c) { return run_login_flag(args, c); });
}

int run_logout_flag(const CliArgs& args) {
    return with_process_context(
        [&](const CredentialFlagContext& c) { return run_logout_flag(args, c); });
}

int run_credential_one_shot(OneShotFlag flag, const CliArgs& args) {
    if (flag == OneShotFlag::list_models) {
        put(stdout, model_listing_text(ModelCatalog::get().all_models(), args.list_models_search));
        return 0;
    }
    if (flag == OneShotFlag::set_key) {
        return with_process_context([&](const CredentialFlagContext& c) {
            return run_set_key_flag(args.set_key.value_or(""), c);
        });
    }
    if (flag == OneShotFlag::auth_status) return with_process_context(run_auth_status_flag);
    put(stderr, "moxel: not a credential flag\n");
    return 1;
}

}  // namespace moxel
