#pragma once
// The OAuth device authorization grant (RFC 8628): ask for a device code, show the user code,
// then poll the token address until the user confirmed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/src/login/poll_timer.h"
#include "platform/src/cancel.h"
#include "platform/src/http_client.h"
#include "platform/src/result.h"

namespace moxel {

struct DeviceFlowConfig {
    std::string device_code_url;
    std::string token_url;
    std::string client_id;
    std::vector<std::string> scopes;  // sent joined with one blank
    HttpHeaders extra_headers;        // added to every request of the flow
};

struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::optional<std::string> verification_uri_complete;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 5;  // seconds
};
Result<DeviceCodeResponse> parse_device_code_response(std::string_view body);

struct DeviceTokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> token_type;
    std::optional<std::string> scope;
};
Result<DeviceTokenResponse> parse_device_token_response(std::string_view body);

// Gets the user code and the verification address to the user.
using ShowDeviceCode =
    std::function<void(const std::string& user_code, const std::string& verification_uri)>;

// Polls every `interval` seconds (1 when the answer gave 0), 5 more after each "slow_down",
// the first poll one interval after the code was shown. It has no deadline of its own: the
// server ends it with "expired_token". "Login cancelled" when `cancel` fires.
Result<DeviceTokenResponse> run_github_device_flow(const DeviceFlowConfig& config,
                                                   const ShowDeviceCode& show,
                                                   const CancelToken& cancel,
                                                   PollTimer& timer = system_poll_timer());

}  // namespace moxel
