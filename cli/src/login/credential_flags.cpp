#include "cli/src/login/credential_flags.h"

#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <variant>

#include "ai/src/model_catalog.h"
#include "ai/src/provider_keys.h"
#include "auth/src/login/callback_or_paste.h"
#include "auth/src/oauth/pkce.h"
#include "cli/src/login/hidden_line.h"
#include "cli/src/login/pasted_line_reader.h"
#include "cli/src/modes/output.h"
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

void show_paste_prompt(const CredentialFlagContext& context) {
    put(context.out, "Paste the authorization code: ");
    std::fflush(context.out);
}

// The first try: the browser's redirect to the loopback server, or a code pasted meanwhile
// (over SSH no redirect ever comes), whichever arrives first.
struct FirstLogin {
    Result<OAuthFields> fields;
    bool pasted = false;  // the code was pasted: a failed exchange gets no second chance
};

FirstLogin callback_login(const CredentialFlagContext& context, PastedLineReader& pasted) {
    const AnthropicLoginStart start = begin_anthropic_login(context.endpoints);
    show_authorize_url(context, start.url);
    auto listener = CallbackListener::bind(context.endpoints.callback_port);
    if (!listener) return {fail(listener.error())};
    show_paste_prompt(context);

    const CancelToken server_cancel;
    CallbackWorker callback([listener = std::make_shared<CallbackListener>(std::move(*listener)),
                             state = start.state, server_cancel] {
        return serve_anthropic_callback(std::move(*listener), state, server_cancel);
    });
    // Nothing here cancels the wait: the user ends a login they gave up on with Ctrl+C.
    auto input = wait_callback_or_paste(callback, pasted.lines(), CancelToken(), server_cancel);
    if (!input) return {fail(std::string(kLoginCancelled))};
    if (auto* arrived = std::get_if<CallbackArrived>(&*input)) {
        put(context.out, "\n");  // the prompt's line was left open
        std::fflush(context.out);
        if (!arrived->result) return {fail(arrived->result.error())};
        return {
            exchange_anthropic_code(*arrived->result, start.verifier, context.endpoints.token_url)};
    }
    const std::string text = std::get<PasteArrived>(*input).text.value_or("");
    return {exchange_anthropic_code(trim_unicode_space(text), start.verifier,
                                    context.endpoints.token_url),
            true};
}

Result<OAuthFields> pasted_code_login(const CredentialFlagContext& context,
                                      PastedLineReader& pasted) {
    const PkcePair pkce = generate_pkce();
    const std::string state = generate_oauth_state();
    show_authorize_url(
        context, anthropic_authorize_url(pkce.challenge, state, context.endpoints.authorize_url));
    show_paste_prompt(context);
    auto line = pasted.wait();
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
    PastedLineReader pasted(::fileno(context.in));
    auto [fields, was_pasted] = callback_login(context, pasted);
    if (!fields && was_pasted) {
        put(context.err, fmt::format("moxel: login failed: {}\n", fields.error()));
        return 1;
    }
    if (!fields) {
        put(context.err,
            fmt::format("moxel: callback login failed ({}); falling back to pasted code\n",
                        fields.error()));
        fields = pasted_code_login(context, pasted);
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
    std::string key = trim_blanks(value.substr(eq + 1));
    // "-": the key comes from stdin, so that it stays out of the shell history and the process
    // list.
    if (key == "-") {
        auto line =
            read_hidden_line(context.in, context.err, fmt::format("API key for {}: ", provider));
        if (!line) {
            put(context.err, fmt::format("moxel: {}\n", line.error()));
            return 1;
        }
        key = trim_blanks(*line);
        if (key.empty()) {
            put(context.err, "moxel: --set-key: no key on stdin\n");
            return 1;
        }
    }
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
        // Ids and names come from models.json and the providers' catalogues.
        put(stdout,
            outside_text_for(STDOUT_FILENO, model_listing_text(ModelCatalog::get().all_models(),
                                                               args.list_models_search)));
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
