/*
 * Carries out the login and logout flags and turns each outcome into an exit code. A login first
 * waits for the browser's redirect and a pasted line together; if that try fails without a pasted
 * code, a second one shows a new link and takes a pasted code only. Both tries read from the same
 * PastedLineReader, which delivers one line in its life, so the second is possible only while that
 * line is unused. The credential is stored once, after either try has succeeded.
 */
#include "cli/src/login/credential_flags.h"

#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <variant>

#include "auth/src/login/callback_or_paste.h"
#include "auth/src/oauth/pkce.h"
#include "cli/src/login/pasted_line_reader.h"
#include "config/src/config_dir.h"
#include "platform/src/unicode_space.h"

namespace moxel {

namespace {

// Writes by length, because a string_view need not end in a null byte.
void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

void show_authorize_url(const CredentialFlagContext& context, std::string_view url) {
    put(context.out, fmt::format("Open this URL to authorize moxel:\n  {}\n", url));
    std::fflush(context.out);
}

void show_paste_prompt(const CredentialFlagContext& context) {
    put(context.out, "Paste the authorization code: ");
    // The prompt has no line feed, so a line-buffered stream would hold it back without this
    // flush.
    std::fflush(context.out);
}

// The first try: the browser's redirect to the loopback server, or a code pasted meanwhile
// (over SSH no redirect ever comes), whichever arrives first.
struct FirstLogin {
    Result<OAuthFields> fields;
    bool pasted = false;  // the code was pasted: a failed exchange gets no second chance
};

// Every failure before a code is pasted leaves `pasted` false, which is what sends run_login_flag
// on to the second try.
FirstLogin callback_login(const CredentialFlagContext& context, PastedLineReader& pasted) {
    const AnthropicLoginStart start = begin_anthropic_login(context.endpoints);
    show_authorize_url(context, start.url);
    auto listener = CallbackListener::bind(context.endpoints.callback_port);
    // When the port cannot be bound, the try ends before the prompt appears, so the user sees the
    // prompt only once, under the second link.
    if (!listener) return {fail(listener.error())};
    show_paste_prompt(context);

    const CancelToken server_cancel;
    // The lambda's captures are const, so the listener sits behind a pointer to let the body move
    // it out. That leaves it spent: the body can run only once.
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
    // A paste that arrives without text is treated as an empty code and still goes to the
    // exchange.
    const std::string text = std::get<PasteArrived>(*input).text.value_or("");
    return {exchange_anthropic_code(trim_unicode_space(text), start.verifier,
                                    context.endpoints.token_url),
            true};
}

// Makes its own PKCE pair and state, so a code obtained through the first link does not fit this
// verifier: the user has to open the new link.
Result<OAuthFields> pasted_code_login(const CredentialFlagContext& context,
                                      PastedLineReader& pasted) {
    const PkcePair pkce = generate_pkce();
    const std::string state = generate_oauth_state();
    show_authorize_url(
        context, anthropic_authorize_url(pkce.challenge, state, context.endpoints.authorize_url));
    show_paste_prompt(context);
    // Blocks until the reader has a line, the input ends or reading fails; there is no time limit.
    auto line = pasted.wait();
    if (!line) return fail(line.error());
    return exchange_anthropic_code(trim_unicode_space(*line), pkce.verifier,
                                   context.endpoints.token_url);
}

}  // namespace

// Runs `flag` with the configuration folder of the process, its own streams and the real
// endpoints; without a folder it reports that and fails.
int run_with_process_context(const std::function<int(const CredentialFlagContext&)>& flag) {
    auto folder = config_dir();
    if (!folder) {
        put(stderr, fmt::format("moxel: {}\n", kNoConfigDirMessage));
        return 1;
    }
    CredentialFlagContext context;
    // The streams and endpoints keep the defaults of CredentialFlagContext; only the folder has to
    // be found.
    context.config_dir = *folder;
    return flag(context);
}

// Returns 2 for an unsupported provider, 1 when the login or the storing fails and 0 on success. A
// missing provider becomes "" and so ends in 2 as well.
int run_login_flag(const CliArgs& args, const CredentialFlagContext& context) {
    const std::string provider = args.login.value_or("");
    if (provider != "anthropic") {
        put(context.err, "moxel: --login only supports 'anthropic' for now\n");
        return 2;
    }
    // Starts reading at once, from the descriptor and past the buffer of `in`, so nothing else
    // should read that stream meanwhile. Each return below destroys the reader, which stops its
    // thread.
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
        // The result replaces that of the first try, so both ways meet at the storing step below.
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

// Takes the provider's name as given, without the check that login makes. Finding nothing to
// remove is no failure: it is reported and returns 0, like a removal.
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

int run_login_flag(const CliArgs& args) {
    // The lambda picks the overload with a context. Capturing by reference is enough, as the flag
    // has run by the time this call returns.
    return run_with_process_context(
        [&](const CredentialFlagContext& c) { return run_login_flag(args, c); });
}

int run_logout_flag(const CliArgs& args) {
    return run_with_process_context(
        [&](const CredentialFlagContext& c) { return run_logout_flag(args, c); });
}

}  // namespace moxel
