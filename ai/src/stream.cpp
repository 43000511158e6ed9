#include "ai/src/stream.h"

#include "ai/src/providers/provider_tasks.h"
#include "platform/src/http_client.h"

namespace moxel {

ProviderTask provider_task_for_api(std::string_view api) {
    for (const auto& [name, task] : registered_provider_tasks())
        if (name == api) return task;
    return nullptr;
}

namespace {
// Sixteen batches of events at most wait for the consumer: enough that a fast answer never
// stalls on it, few enough that an answer arriving all at once is not held whole.
constexpr std::size_t kUnreadBatchesAtMost = 16;
}  // namespace

AssistantEventStream deferred_stream_response(Model model, StreamContext context,
                                              StreamOptions options) {
    ProviderTask task = provider_task_for_api(model.api);
    if (!task) {
        AssistantMessage failed = new_assistant_output(model.api, model.provider, model.id);
        failed.stop_reason = StopReason::Error;
        failed.error_message = "no provider registered for api '" + model.api + "'";
        return AssistantEventStream::deferred(
            [failed = std::move(failed)](AssistantEventSender sender) mutable {
                sender.push(AssistantMessageEvent::error("error", std::move(failed)));
            },
            CancelToken());
    }
    // libcurl's global set-up (first use only) runs here, on the caller's thread, not on a
    // request thread.
    shared_http_client();
    // The request listens to a token of its own beneath the caller's, so that dropping the stream
    // stops this request alone.
    auto key = resolve_request_api_key(options, model.provider);
    CancelToken request_abort = options.abort.child();
    options.abort = request_abort;
    return AssistantEventStream::deferred(
        [task, key = std::move(key), model = std::move(model), context = std::move(context),
         options = std::move(options)](AssistantEventSender sender) mutable {
            sender.hide_in_errors(std::move(key));
            task(std::move(model), std::move(context), std::move(options), std::move(sender));
        },
        std::move(request_abort), kUnreadBatchesAtMost);
}

AssistantEventStream stream_response(Model model, StreamContext context, StreamOptions options) {
    auto stream =
        deferred_stream_response(std::move(model), std::move(context), std::move(options));
    stream.start();
    return stream;
}

}  // namespace moxel
