/*
 * Runs the Copilot login in stages on the calling thread: the device flow yields a GitHub token,
 * the exchange turns it into Copilot fields, and the access token among those fields enables the
 * models. The first two stages can end the login with their error text; the model stage gives no
 * result and cannot. Progress events go out between the stages, and one closing event reports the
 * outcome.
 */
#include "auth/src/login/copilot_login.h"

#include "ai/src/model_catalog.h"

namespace moxel {

DeviceFlowConfig github_device_flow_config(std::string_view github_web_base) {
    const std::string base(github_web_base);
    return DeviceFlowConfig{.device_code_url = base + "/login/device/code",
                            .token_url = base + "/login/oauth/access_token",
                            .client_id = std::string(kCopilotClientId),
                            .scopes = {"read:user"},
                            .extra_headers = {{"accept", "application/json"}}};
}

std::vector<std::string> catalog_copilot_model_ids() {
    std::vector<std::string> ids;
    for (const Model& model : ModelCatalog::get().models_of("github-copilot"))
        ids.push_back(model.id);
    return ids;
}

void run_copilot_login(const std::filesystem::path& config_folder, const LoginEventSender& events,
                       const CancelToken& cancel, const std::vector<std::string>& catalog_ids,
                       const CopilotLoginEndpoints& endpoints, PollTimer& timer) {
    // The lambda lets a stage return early while the code below stays the single exit, so the
    // cancel check and the closing event apply to every outcome.
    auto outcome = [&]() -> Result<OAuthFields> {
        auto github = run_github_device_flow(
            github_device_flow_config(endpoints.github_web_base),
            [&](const std::string& user_code, const std::string& verification_uri) {
                events.send(LoginDeviceCode{user_code, verification_uri});
            },
            cancel, timer);
        if (!github) return fail(github.error());
        events.send(LoginProgress{"Exchanging Copilot token…"});
        auto fields =
            exchange_copilot_token(github->access_token, endpoints.github_api_base, cancel);
        if (!fields) return fail(fields.error());
        events.send(LoginProgress{"Enabling Copilot models…"});
        enable_copilot_models(fields->access, config_folder, catalog_ids,
                              endpoints.copilot_default_base, cancel);
        return fields;
    }();
    // A cancel overrides even a finished login: when the token fires during the model stage, the
    // fields already obtained are discarded and the failure event is sent.
    if (cancel.is_cancelled()) outcome = fail(std::string(kLoginCancelled));
    post_login_result(events, "github-copilot", outcome);
}

}  // namespace moxel
