#include "ai/src/providers/azure_openai_responses.h"

#include "ai/src/providers/openai_responses.h"
#include "ai/src/providers/provider_request.h"

namespace moxel {
namespace {

constexpr std::string_view kDefaultApiVersion = "2025-04-01-preview";

}  // namespace

void stream_azure_openai_responses(Model model, StreamContext context, StreamOptions options,
                                   AssistantEventSender sender) {
    auto key = resolve_request_api_key(options, model.provider);
    if (!key) {
        emit_stream_error(sender, new_assistant_output(model.api, model.provider, model.id),
                          "error", "no API key for provider '" + model.provider + "'");
        return;
    }
    std::string deployment = model_compat_string(model, "deployment").value_or(model.id);
    std::string api_version =
        model_compat_string(model, "apiVersion").value_or(std::string(kDefaultApiVersion));
    std::string url = trim_trailing_slashes(model.base_url) + "/openai/deployments/" + deployment +
                      "/responses?api-version=" + api_version;
    run_responses_stream(model, context, options, sender, url, "api-key", *key);
}

}  // namespace moxel
