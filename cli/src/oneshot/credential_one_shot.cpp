/*
 * Stores an API key, shows which providers have credentials, or prints the model catalogue,
 * depending on the flag. run_credential_one_shot picks the handler. The two credential handlers
 * take their folder, streams and environment lookup from a CredentialFlagContext and write only to
 * its streams, while the listing goes straight to stdout. Exit code 2 marks a --set-key value
 * without '=', 1 the other failures.
 */
#include "cli/src/oneshot/credential_one_shot.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ai/src/model_catalog.h"
#include "ai/src/provider_keys.h"
#include "auth/src/auth_store.h"
#include "cli/src/login/hidden_line.h"
#include "cli/src/modes/output.h"
#include "cli/src/oneshot/model_listing.h"
#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

void write_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

EnvKeyLookup env_key_lookup(const CredentialFlagContext& context) {
    // A lookup set in the context takes the place of the process environment.
    if (context.key_from_env) return context.key_from_env;
    return [](std::string_view provider) { return api_key_from_env(provider); };
}

std::string trim_key_blanks(std::string_view text) { return std::string(trim_unicode_space(text)); }

}  // namespace

int run_set_key_flag(std::string_view value, const CredentialFlagContext& context) {
    const std::size_t eq = value.find('=');
    // Only the first '=' splits, so a key may contain more of them: "acme=ab=c" gives the provider
    // "acme" and the key "ab=c".
    if (eq == std::string_view::npos) {
        write_text(context.err, "moxel: --set-key expects provider=key\n");
        return 2;
    }
    const std::string provider = trim_key_blanks(value.substr(0, eq));
    std::string key = trim_key_blanks(value.substr(eq + 1));
    // "-": the key comes from stdin, so that it stays out of the shell history and the process
    // list.
    if (key == "-") {
        auto line =
            read_hidden_line(context.in, context.err, fmt::format("API key for {}: ", provider));
        if (!line) {
            write_text(context.err, fmt::format("moxel: {}\n", line.error()));
            return 1;
        }
        // The line gets the same trimming as an inline key, so one made of blanks counts as no key
        // and nothing is stored.
        key = trim_key_blanks(*line);
        if (key.empty()) {
            write_text(context.err, "moxel: --set-key: no key on stdin\n");
            return 1;
        }
    }
    if (auto stored = store_api_key(context.config_dir, provider, key); !stored) {
        write_text(context.err, fmt::format("moxel: {}\n", stored.error()));
        return 1;
    }
    // The confirmation names the provider and leaves the key out, so that it does not end up in a
    // terminal log.
    write_text(context.out, fmt::format("moxel: stored api_key for {}\n", provider));
    return 0;
}

int run_auth_status_flag(const CredentialFlagContext& context) {
    const auto providers = list_configured_providers(context.config_dir, env_key_lookup(context));
    // Finding no credentials is an answer, not a failure: the hint goes to the normal output and
    // the exit code stays 0.
    if (providers.empty())
        write_text(context.out, "(no credentials found; set a provider env var or run --login)\n");
    for (const auto& [provider, kind] : providers)
        write_text(context.out, fmt::format("{}: {}\n", provider, credential_kind_display(kind)));
    return 0;
}

int run_credential_one_shot(OneShotFlag flag, const CliArgs& args) {
    // The listing uses no CredentialFlagContext, so it is handled before the flags that run inside
    // one.
    if (flag == OneShotFlag::list_models) {
        // Ids and names come from models.json and the providers' catalogues.
        write_text(stdout, outside_text_for(STDOUT_FILENO,
                                            model_listing_text(ModelCatalog::get().all_models(),
                                                               args.list_models_search)));
        return 0;
    }
    if (flag == OneShotFlag::set_key) {
        return run_with_process_context([&](const CredentialFlagContext& c) {
            return run_set_key_flag(args.set_key.value_or(""), c);
        });
    }
    if (flag == OneShotFlag::auth_status) return run_with_process_context(run_auth_status_flag);
    write_text(stderr, "moxel: not a credential flag\n");
    return 1;
}

}  // namespace moxel
