/*
 * Carries out the device authorization grant over HTTP and turns its JSON answers into structs.
 * The public entry wraps device_flow, which posts for a device code, hands the user code to the
 * callback, then repeats wait, token request and answer check until a token, a final error or a
 * cancel ends it. The loop first reads each answer loosely, because "keep waiting" arrives as an
 * error object; a token answer then goes through the field parser.
 */
#include "auth/src/login/device_code_flow.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "auth/src/login/login_event.h"
#include "auth/src/oauth/form_query.h"
#include "auth/src/oauth/login_http.h"
#include "platform/src/json.h"
#include "platform/src/json_fields.h"
#include "platform/src/json_node.h"

namespace moxel {

namespace {

using std::chrono::milliseconds;

// Caps the seconds before multiplying, because the server chooses the number and the product could
// overflow the signed count. 5 gives 5000 ms; with a 64-bit count, anything above 9223372036854775
// seconds is treated as that number.
milliseconds seconds_to_wait(std::uint64_t seconds) {
    constexpr std::uint64_t kMaxSeconds =
        static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max() / 1000);
    return milliseconds(static_cast<milliseconds::rep>(std::min(seconds, kMaxSeconds)) * 1000);
}

HttpRequest form_post(const DeviceFlowConfig& config, std::string url, const FormPairs& fields) {
    HttpHeaders headers = {{"content-type", "application/x-www-form-urlencoded"},
                           {"accept", "application/json"}};
    for (const HttpHeader& extra : config.extra_headers) {
        // An extra header equal to one already in the list is not added again. The accept header
        // that the Copilot configuration passes is dropped here for that reason.
        if (std::find(headers.begin(), headers.end(), extra) == headers.end())
            headers.push_back(extra);
    }
    return HttpRequest{.method = "POST",
                       .url = std::move(url),
                       .headers = std::move(headers),
                       .body = form_encode_pairs(fields)};
}

Result<DeviceTokenResponse> cancelled_or(const CancelToken& cancel,
                                         Result<DeviceTokenResponse> outcome) {
    if (cancel.is_cancelled()) return fail(std::string(kLoginCancelled));
    return outcome;
}

Result<DeviceTokenResponse> device_flow(const DeviceFlowConfig& config, const ShowDeviceCode& show,
                                        const CancelToken& cancel, PollTimer& timer) {
    std::string scopes;
    for (const std::string& scope : config.scopes) {
        // The blank goes in front of each scope after the first, so {"a", "b"} gives "a b" and no
        // scopes give an empty text.
        if (!scopes.empty()) scopes.push_back(' ');
        scopes += scope;
    }
    auto answer =
        send_login_request(form_post(config, config.device_code_url,
                                     {{"client_id", config.client_id}, {"scope", scopes}}),
                           cancel);
    if (!answer) return fail(answer.error());
    if (!answer->ok()) return fail(status_failure("Device code request failed: ", answer->status));
    auto body = read_login_body(*answer);
    if (!body) return fail(body.error());
    auto device = parse_device_code_response(*body);
    if (!device) return fail(device.error());
    show(device->user_code, device->verification_uri);

    // An interval of 0 would make the loop poll without a pause, so it is raised to one second.
    milliseconds interval = seconds_to_wait(std::max<std::uint64_t>(device->interval, 1));
    const FormPairs poll_fields = {{"client_id", config.client_id},
                                   {"device_code", device->device_code},
                                   {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
    while (true) {
        // The wait stands at the top of the loop, so both `continue` paths below pass through it
        // and no poll follows another without the interval between them.
        if (!timer.wait(interval, cancel)) return fail(std::string(kLoginCancelled));
        auto poll = send_login_request(form_post(config, config.token_url, poll_fields), cancel);
        // A transport failure ends the flow; only the two error codes handled below lead to
        // another poll.
        if (!poll) return fail(poll.error());
        // Stays null when the body cannot be read or parsed. The checks below then all miss, and
        // the flow ends with "Device authorization failed: unknown".
        Json parsed = nullptr;
        auto text = read_login_body(*poll);
        if (text) {
            if (auto json = parse_json_lenient(*text)) parsed = std::move(*json);
        }
        // Dereferencing `text` is valid in this branch, because `parsed` becomes an object only
        // after the body was read. The two retry codes further down are matched without regard to
        // the HTTP status.
        if (poll->ok() && parsed.is_object() && parsed.contains("access_token") &&
            parsed["access_token"].is_string())
            return parse_device_token_response(*text);
        std::optional<std::string> error;
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
            error = parsed["error"].get<std::string>();
        if (error == "authorization_pending") continue;
        if (error == "slow_down") {
            // The interval is capped before the addition, so the sum cannot pass
            // milliseconds::max(). 5000 ms becomes 10000 ms, and 15000 ms after a second
            // "slow_down"; the longer interval stays for the rest of the flow.
            interval =
                std::min(interval, milliseconds::max() - milliseconds(5000)) + milliseconds(5000);
            continue;
        }
        return fail("Device authorization failed: " + error.value_or("unknown"));
    }
}

}  // namespace

Result<DeviceCodeResponse> parse_device_code_response(std::string_view body) {
    auto root = parse_json_node(body);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail(invalid_type_error(*root, "struct DeviceCodeResponse"));
    DeviceCodeResponse response;
    // Read as an optional to tell an absent interval from 0: absent becomes 5, the default in RFC
    // 8628, while 0 is kept and left to the poll loop.
    std::optional<std::uint64_t> interval;
    auto read = read_fields(
        root->members,
        {required_field("device_code", response.device_code),
         required_field("user_code", response.user_code),
         required_field("verification_uri", response.verification_uri),
         optional_field("verification_uri_complete", response.verification_uri_complete),
         required_field("expires_in", response.expires_in), optional_field("interval", interval)});
    if (!read) return fail(read.error());
    response.interval = interval.value_or(5);
    return response;
}

// Parses the text afresh, so an error from here ends the flow even though the poll loop has
// already seen an access token in the same body.
Result<DeviceTokenResponse> parse_device_token_response(std::string_view body) {
    auto root = parse_json_node(body);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail(invalid_type_error(*root, "struct DeviceTokenResponse"));
    DeviceTokenResponse response;
    auto read = read_fields(root->members, {required_field("access_token", response.access_token),
                                            optional_field("refresh_token", response.refresh_token),
                                            optional_field("expires_in", response.expires_in),
                                            optional_field("token_type", response.token_type),
                                            optional_field("scope", response.scope)});
    if (!read) return fail(read.error());
    return response;
}

Result<DeviceTokenResponse> run_github_device_flow(const DeviceFlowConfig& config,
                                                   const ShowDeviceCode& show,
                                                   const CancelToken& cancel, PollTimer& timer) {
    // The flow runs to its end while the argument is evaluated, so the token is checked
    // afterwards. Whatever error an interrupted request gave is replaced by the cancelled text,
    // and so is a token that arrived before the cancel.
    return cancelled_or(cancel, device_flow(config, show, cancel, timer));
}

}  // namespace moxel
