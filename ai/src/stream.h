#pragma once
// The one way to ask a model for an answer: `stream_response` picks the provider client by the
// model's wire API, starts it on a thread of its own and returns its event stream at once. The
// stream owns that thread: dropping the stream cancels the request and waits for the thread.
#include <functional>
#include <string_view>

#include "ai/src/event_stream.h"
#include "ai/src/model.h"
#include "ai/src/stream_request.h"

namespace moxel {

using StreamFn = std::function<AssistantEventStream(Model, StreamContext, StreamOptions)>;

// The client for a wire API, or nullptr when none is registered for it.
ProviderTask provider_task_for_api(std::string_view api);

AssistantEventStream stream_response(Model model, StreamContext context, StreamOptions options);
// The same request, started only when its stream is read: `AssistantEventStream::for_each` runs
// the client on the reader's own thread, `next` on a thread of its own.
AssistantEventStream deferred_stream_response(Model model, StreamContext context,
                                              StreamOptions options);

}  // namespace moxel
