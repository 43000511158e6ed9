#pragma once
// What a login running in the background reports to the application, over an unbounded channel
// whose sends never wait (a send after the application closed its end is dropped).
#include <string>
#include <variant>

#include "auth/src/credential.h"
#include "platform/src/channel.h"
#include "platform/src/result.h"

namespace moxel {

struct LoginAuthorizationUrl {
    std::string url;  // the address the browser was sent to
};
struct LoginDeviceCode {
    std::string user_code;
    std::string verification_uri;
};
struct LoginProgress {
    std::string text;
};
struct LoginFailure {
    std::string text;
};
struct LoginSuccess {
    std::string provider;
    OAuthFields credential;
};

using LoginEvent =
    std::variant<LoginAuthorizationUrl, LoginDeviceCode, LoginProgress, LoginFailure, LoginSuccess>;
using LoginEventSender = Sender<LoginEvent>;

// The progress text of a browser login before its code exchange.
inline constexpr std::string_view kExchangingCode = "Exchanging authorization code…";

// The failure text of a login that the user cancelled.
inline constexpr std::string_view kLoginCancelled = "Login cancelled";

// The success event for `provider`, or the failure event with the error's text.
void post_login_result(const LoginEventSender& events, std::string_view provider,
                       const Result<OAuthFields>& outcome);

}  // namespace moxel
