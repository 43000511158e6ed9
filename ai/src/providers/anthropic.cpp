/*
 * Carries one streamed Messages request from start to end. It creates the empty reply, resolves
 * the credential, adapts the history to the model, builds the request and then hands each arriving
 * payload to a stream reader, which is finished with the model at hand.
 */
#include "ai/src/providers/anthropic.h"

#include <utility>

#include "ai/src/providers/anthropic_request.h"
#include "ai/src/providers/anthropic_stream.h"
#include "ai/src/providers/provider_request.h"
#include "ai/src/transform_messages.h"

namespace moxel {

void stream_anthropic_messages(Model model, StreamContext context, StreamOptions options,
                               AssistantEventSender sender) {
    AssistantMessage message = new_assistant_output(model.api, model.provider, model.id);
    auto credential = resolve_request_api_key(options, model.provider);
    if (!credential) {
        // Without a credential the stream ends in an error event and nothing is sent. The reply is
        // moved away here, so the return must follow.
        emit_stream_error(sender, std::move(message), "error",
                          "no API key for provider '" + model.provider + "'");
        return;
    }
    auto messages = transform_messages_for_model(context.messages, model, anthropic_tool_id);
    AnthropicRequest built =
        build_anthropic_request(model, context, messages, options, *credential);
    HttpRequest request;
    request.url = std::move(built.url);
    request.headers = std::move(built.headers);
    // The tree is let go once written out: a long prompt is held as the body alone.
    request.body = to_json_text(std::exchange(built.body, Json()));

    AnthropicStreamReader reader(message, sender);
    // The callbacks refer to `reader` and `model` on this stack frame, so they must not be called
    // after this function returns.
    run_provider_request(
        std::move(request), options, message, sender,
        ProviderRequestTexts{"request aborted", nullptr},
        [&](std::string_view payload) { return reader.handle_payload(payload); },
        [&] { reader.finish(model); }, {}, [&] { return reader.closed(); });
}

}  // namespace moxel
