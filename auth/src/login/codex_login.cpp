/*
 * Signs a user in along two routes that meet in one authorization-code exchange. The browser route
 * takes a code from the loopback callback or a pasted text, while the device route shows the user
 * a code and polls until the provider hands back an authorization code with its verifier. The
 * exchange turns either into credentials with an absolute expiry in milliseconds. Failures travel
 * as text in Result; the browser route turns its outcome into an event, the device route returns
 * it. Nothing is shared between logins: the cancel token, event sender and poll timer come from
 * the caller.
 */
#include "auth/src/login/codex_login.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "ai/src/message.h"
#include "auth/src/login/callback_or_paste.h"
#include "auth/src/oauth/form_query.h"
#include "auth/src/oauth/login_http.h"
#include "auth/src/oauth/oauth_encoding.h"
#include "auth/src/oauth/pkce.h"
#include "auth/src/oauth/token_response.h"
#include "fmt/format.h"
#include "platform/src/json_fields.h"
#include "platform/src/json_node.h"
#include "platform/src/random_bytes.h"
#include "platform/src/unicode_space.h"

namespace moxel {

namespace {

using std::chrono::milliseconds;

// Counted from the start of polling, not from the request for the user code.
constexpr std::chrono::seconds kDeviceFlowLimit{900};
constexpr std::string_view kInvalidDeviceCode = "Invalid OpenAI Codex device code response";

// The fields are optional so that a missing one parses and run_codex_device_login can answer with
// kInvalidDeviceCode. The interval stays a raw JSON node because it may arrive as a number or as
// text.
struct DeviceUserCode {
    std::optional<std::string> device_auth_id;
    std::optional<std::string> user_code;
    std::optional<JsonNode> interval;
};

Result<DeviceUserCode> parse_device_user_code(std::string_view body) {
    auto root = parse_json_node(body);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail(invalid_type_error(*root, "struct DeviceUserCodeResponse"));
    DeviceUserCode answer;
    auto read =
        read_fields(root->members, {optional_field("device_auth_id", answer.device_auth_id),
                                    optional_field("user_code", answer.user_code),
                                    {"interval", false, [&](const JsonNode& value) -> Status {
                                         // Any kind of value is taken here; interval_number
                                         // decides later whether it is usable.
                                         answer.interval = value;
                                         return {};
                                     }}});
    if (!read) return fail(read.error());
    return answer;
}

// A number, or a text holding a decimal number; at least 0.
std::optional<double> interval_number(const JsonNode& value) {
    double number = 0;
    switch (value.kind) {
        case JsonNode::Kind::Unsigned:
            number = static_cast<double>(value.unsigned_value);
            break;
        case JsonNode::Kind::Float:
            number = value.float_value;
            break;
        case JsonNode::Kind::String: {
            const std::string text = std::string(trim_unicode_space(value.string));
            const char* end = text.data() + text.size();
            auto [ptr, error] = std::from_chars(text.data(), end, number);
            // The whole text must be consumed: "5" gives 5, while "5s" stops before the end and is
            // refused.
            if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
            break;
        }
        default:
            return std::nullopt;
    }
    // NaN needs its own test because it compares false with everything, and from_chars accepts the
    // text "nan". Infinity passes and is capped by interval_duration.
    if (std::isnan(number) || number < 0) return std::nullopt;
    return number;
}

// Whole seconds, the fraction cut off, 0 raised to 1; held as milliseconds without overflow.
milliseconds interval_duration(double seconds) {
    // The limit is compared as a double before the cast below, since casting a double outside the
    // range of int64 is undefined.
    constexpr double kMaxSeconds =
        static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1000);
    const double whole = std::floor(seconds);
    if (whole >= kMaxSeconds)
        return milliseconds(std::numeric_limits<std::int64_t>::max() / 1000 * 1000);
    const auto count = static_cast<std::int64_t>(whole);
    // 2.9 becomes 2000 ms and 0.4 becomes 1000 ms. Without the raise to 1, an interval of 0 would
    // poll with no pause.
    return milliseconds((count == 0 ? 1 : count) * 1000);
}

// Saturating addition: the test subtracts from the maximum, so the sum itself cannot overflow. It
// relies on extra not being negative. An interval already at the cap of interval_duration
// therefore survives a "slow_down".
milliseconds lengthen(milliseconds interval, milliseconds extra) {
    if (interval > milliseconds::max() - extra) return milliseconds::max();
    return interval + extra;
}

// In the device login the verifier comes from the server with the code, not from a PKCE pair made
// here. Both are needed for the exchange; poll_device_token refuses an answer that lacks one.
struct DeviceTokenSuccess {
    std::optional<std::string> authorization_code;
    std::optional<std::string> code_verifier;
};

Result<DeviceTokenSuccess> parse_device_token_success(std::string_view body) {
    auto root = parse_json_node(body);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail(invalid_type_error(*root, "struct DeviceTokenSuccess"));
    DeviceTokenSuccess answer;
    auto read =
        read_fields(root->members, {optional_field("authorization_code", answer.authorization_code),
                                    optional_field("code_verifier", answer.code_verifier)});
    if (!read) return fail(read.error());
    return answer;
}

// "error" as a text, or the text "code" of an "error" object.
std::optional<std::string> device_error_code(const Json& body) {
    // The poll passes null when an error body could not be read or parsed; that ends here as "no
    // code".
    if (!body.is_object()) return std::nullopt;
    auto error = body.find("error");
    if (error == body.end()) return std::nullopt;
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) {
        auto code = error->find("code");
        if (code != error->end() && code->is_string()) return code->get<std::string>();
    }
    return std::nullopt;
}

// The outcome is computed before this body runs, so the token is checked after the work is done. A
// cancel that arrives during the exchange thus wins even over a success.
Result<OAuthFields> cancelled_or(const CancelToken& cancel, Result<OAuthFields> outcome) {
    if (cancel.is_cancelled()) return fail(std::string(kLoginCancelled));
    return outcome;
}

// Asks the token endpoint until it gives a code, reports a final error, the limit passes or the
// login is cancelled. A success goes straight on to exchange_codex_code, so the result is already
// a credential.
Result<OAuthFields> poll_device_token(const std::string& device_auth_id,
                                      const std::string& user_code, milliseconds interval,
                                      const CancelToken& cancel,
                                      const CodexLoginEndpoints& endpoints, PollTimer& timer) {
    const auto deadline = timer.now() + kDeviceFlowLimit;
    Json body = Json::object();
    body["device_auth_id"] = device_auth_id;
    body["user_code"] = user_code;
    while (true) {
        // Tested before each request: once a wait has used up the remaining time, the loop ends
        // here without asking again.
        if (timer.now() >= deadline) return fail("Device flow timed out");
        auto answer =
            send_login_request(json_post_request(endpoints.device_token_url(), body), cancel);
        if (!answer) return fail(answer.error());
        if (answer->ok()) {
            auto text = read_login_body(*answer);
            if (!text) return fail(text.error());
            auto success = parse_device_token_success(*text);
            if (!success) return fail(success.error());
            if (!success->authorization_code || !success->code_verifier)
                return fail("Invalid OpenAI Codex device auth token response");
            // The redirect address is the device one, not the loopback address of the browser
            // login.
            return exchange_codex_code(*success->authorization_code, *success->code_verifier,
                                       endpoints.device_redirect_uri(), endpoints, cancel);
        }
        // 403 and 404 count as "not confirmed yet" whatever their body says, so the body is not
        // read and the loop just waits.
        if (answer->status != 403 && answer->status != 404) {
            auto text = read_login_body(*answer);
            // Stays null when the body is unreadable or not JSON; no error code is then found and
            // the poll fails with the HTTP status.
            Json parsed = nullptr;
            if (text) {
                if (auto json = parse_json_lenient(*text)) parsed = std::move(*json);
            }
            const auto code = device_error_code(parsed);
            // The longer interval holds for all later rounds: 5 s becomes 10 s, and a second
            // "slow_down" makes it 15 s.
            if (code == "slow_down") {
                interval = lengthen(interval, std::chrono::seconds(5));
            } else if (code != "deviceauth_authorization_pending") {
                // An answer without an error code also lands here, because an empty optional
                // differs from every text.
                return fail(
                    status_failure("OpenAI Codex device auth failed with status ", answer->status));
            }
        }
        // A wait never runs past the deadline: the provider's interval has no upper bound.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - timer.now());
        // With an interval of 5 s and 2 s left it waits 2 s. A request that ran past the deadline
        // leaves a negative rest, which is raised to 0. A false return is taken as cancellation.
        if (!timer.wait(std::max(milliseconds(0), std::min(interval, left)), cancel))
            return fail(std::string(kLoginCancelled));
    }
}

}  // namespace

std::string generate_codex_state() {
    unsigned char bytes[16];
    fill_random_bytes(bytes, sizeof bytes);
    std::string state;
    state.reserve(32);
    // The padding to two digits keeps the length at 32: byte 10 gives "0a", not "a".
    for (unsigned char byte : bytes) state += fmt::format("{:02x}", byte);
    return state;
}

// Scope, state and redirect address are percent-encoded here; issuer and challenge go in as they
// are, so the caller must pass them in a form that already fits a URL.
std::string codex_authorize_url(std::string_view challenge, std::string_view state,
                                std::string_view issuer) {
    const std::string url = fmt::format(
        "{}/oauth/authorize?response_type=code&client_id={}&redirect_uri={}&scope={}"
        "&code_challenge={}&code_challenge_method=S256&id_token_add_organizations=true"
        "&codex_cli_simplified_flow=true",
        issuer, kCodexClientId, percent_encode_component(kCodexRedirectUri),
        percent_encode_component(kCodexScope), challenge);
    return fmt::format("{}&state={}&originator=qo", url, percent_encode_component(state));
}

Result<CodexTokenResponse> parse_codex_token_response(std::string_view body) {
    auto root = parse_json_node(body);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail(invalid_type_error(*root, "struct TokenResponse"));
    CodexTokenResponse response;
    auto read = read_fields(root->members, {required_field("access_token", response.access_token),
                                            optional_field("refresh_token", response.refresh_token),
                                            optional_field("id_token", response.id_token),
                                            optional_field("expires_in", response.expires_in)});
    if (!read) return fail(read.error());
    return response;
}

// With now = 1000 and expires_in = 3600 the expiry is 3601000. Lifetimes too large for the type
// end at the int64 maximum instead of wrapping into the past.
OAuthFields codex_credential_from(const CodexTokenResponse& response, std::int64_t now) {
    std::int64_t expires = now;
    if (response.expires_in) {
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        // Largest number of seconds that can be multiplied by 1000 without overflow; from there on
        // the lifetime is set to the maximum and the multiplication is skipped.
        const std::uint64_t millis_limit = static_cast<std::uint64_t>(kMax) / 1000;
        const std::int64_t millis = *response.expires_in >= millis_limit
                                        ? kMax
                                        : static_cast<std::int64_t>(*response.expires_in) * 1000;
        // On overflow the builtin stores the wrapped sum in expires, so it has to be overwritten.
        if (__builtin_add_overflow(now, millis, &expires)) expires = kMax;
    }
    return OAuthFields{.refresh = response.refresh_token.value_or(""),
                       .access = response.access_token,
                       .expires = expires};
}

Result<OAuthFields> exchange_codex_code(std::string_view code, std::string_view verifier,
                                        std::string_view redirect_uri,
                                        const CodexLoginEndpoints& endpoints,
                                        const CancelToken& abort) {
    Json body = Json::object();
    body["grant_type"] = "authorization_code";
    body["code"] = code;
    body["client_id"] = kCodexClientId;
    // OAuth requires the same redirect address that the code was issued for, which is why each
    // login passes its own.
    body["redirect_uri"] = redirect_uri;
    body["code_verifier"] = verifier;
    auto answer = send_login_request(json_post_request(endpoints.token_url(), body), abort);
    if (!answer) return fail(answer.error());
    if (!answer->ok()) return fail(status_failure("Codex token exchange failed: ", answer->status));
    auto text = read_login_body(*answer);
    if (!text) return fail(text.error());
    auto response = parse_codex_token_response(*text);
    // The parser's own message is replaced by one fixed text, so callers see the same error for
    // every malformed token answer.
    if (!response) return fail(std::string(kTokenDecodeError));
    // The clock is read after the answer has arrived, so the lifetime counts from then and not
    // from the request.
    return codex_credential_from(*response, now_millis());
}

// Tries the forms from most to least specific: an address with a query, "code#state", a bare
// query, and last the whole text as the code. "abc#xyz" gives code abc and state xyz;
// "code=abc&state=xyz" gives the same; "abc" gives a code without state.
PastedCodexCode codex_code_from_pasted(std::string_view pasted) {
    const std::string text = std::string(trim_unicode_space(pasted));
    if (text.empty()) return {};
    // Returns nothing when the query has no "code", which lets the caller go on to the next form.
    auto from_query = [](std::string_view query) -> std::optional<PastedCodexCode> {
        const FormPairs pairs = parse_form_query(query);
        auto code = last_form_value(pairs, "code");
        if (!code) return std::nullopt;
        return PastedCodexCode{std::move(code), last_form_value(pairs, "state")};
    };
    if (auto url = parse_absolute_url(text)) {
        if (auto found = from_query(url->query)) return *found;
    }
    if (const std::size_t hash = text.find('#'); hash != std::string::npos)
        return {text.substr(0, hash), text.substr(hash + 1)};
    if (text.find("code=") != std::string::npos) {
        if (auto found = from_query(text)) return *found;
    }
    return {text, std::nullopt};
}

void run_codex_browser_login(const std::string& verifier, const std::string& state,
                             const LoginEventSender& events, const CancelToken& cancel,
                             const CancelToken& callback_cancel, Receiver<std::string> pasted,
                             const CodexLoginEndpoints& endpoints) {
    // The steps run in a lambda called at once, so every early return reaches the single post
    // below and the login ends with one result event.
    auto outcome = [&]() -> Result<OAuthFields> {
        auto code = wait_for_browser_code(endpoints.callback_port, serve_codex_callback, state,
                                          pasted, cancel, callback_cancel,
                                          [&state](const std::string& text) -> Result<std::string> {
                                              PastedCodexCode found = codex_code_from_pasted(text);
                                              // A state is compared only if the paste carried one,
                                              // since a bare code has none. The loopback callback
                                              // is stricter and requires it.
                                              if (found.state && *found.state != state)
                                                  return fail("State mismatch");
                                              // Reached for an empty or blank paste.
                                              if (!found.code)
                                                  return fail("Missing authorization code");
                                              return std::move(*found.code);
                                          });
        if (!code) return fail(code.error());
        events.send(LoginProgress{std::string(kExchangingCode)});
        // The exchange uses the fixed loopback redirect address, the same one codex_authorize_url
        // puts in the request.
        return cancelled_or(
            cancel, exchange_codex_code(*code, verifier, kCodexRedirectUri, endpoints, cancel));
    }();
    post_codex_login_result(events, outcome);
}

Result<OAuthFields> run_codex_device_login(const LoginEventSender& events,
                                           const CancelToken& cancel,
                                           const CodexLoginEndpoints& endpoints, PollTimer& timer) {
    auto outcome = [&]() -> Result<OAuthFields> {
        Json body = Json::object();
        body["client_id"] = kCodexClientId;
        auto answer =
            send_login_request(json_post_request(endpoints.device_code_url(), body), cancel);
        if (!answer) return fail(answer.error());
        // Tested ahead of the general status check so that this case gets advice instead of a bare
        // status number.
        if (answer->status == 404)
            return fail(
                "OpenAI Codex device code login is not enabled for this server. Use browser login "
                "or verify the server URL.");
        if (!answer->ok())
            return fail(
                status_failure("OpenAI Codex device code request failed: ", answer->status));
        auto text = read_login_body(*answer);
        if (!text) return fail(text.error());
        auto device = parse_device_user_code(*text);
        if (!device) return fail(device.error());
        if (!device->device_auth_id || !device->user_code || !device->interval)
            return fail(std::string(kInvalidDeviceCode));
        const auto seconds = interval_number(*device->interval);
        if (!seconds) return fail(std::string(kInvalidDeviceCode));
        // Sent only after the whole answer has been checked, so the user is not shown a code that
        // will not be polled.
        events.send(LoginDeviceCode{*device->user_code, endpoints.device_page()});
        return poll_device_token(*device->device_auth_id, *device->user_code,
                                 interval_duration(*seconds), cancel, endpoints, timer);
    }();
    // Every outcome passes through here, so a request that failed because of the cancel is
    // reported as a cancelled login and not as an HTTP error.
    return cancelled_or(cancel, std::move(outcome));
}

void post_codex_login_result(const LoginEventSender& events, const Result<OAuthFields>& outcome) {
    post_login_result(events, "openai-codex", outcome);
}

}  // namespace moxel
