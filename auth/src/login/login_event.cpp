/*
 * Closes a login by turning its result into one last event that carries the credential or the
 * error text.
 */
#include "auth/src/login/login_event.h"

namespace moxel {

void post_login_result(const LoginEventSender& events, std::string_view provider,
                       const Result<OAuthFields>& outcome) {
    if (outcome) {
        events.send(LoginSuccess{std::string(provider), *outcome});
    } else {
        events.send(LoginFailure{outcome.error()});
    }
}

}  // namespace moxel
