#pragma once
#include "ai/src/stream_request.h"

namespace moxel {

// The provider task for "anthropic-messages" models.
void stream_anthropic_messages(Model model, StreamContext context, StreamOptions options,
                               AssistantEventSender sender);

}  // namespace moxel
