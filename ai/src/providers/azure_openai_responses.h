#pragma once
// The Azure OpenAI Responses client: the Responses protocol behind a per-deployment address,
// with the key in its own header.
#include "ai/src/stream_request.h"

namespace moxel {

// The provider task for "azure-openai-responses" models.
void stream_azure_openai_responses(Model model, StreamContext context, StreamOptions options,
                                   AssistantEventSender sender);

}  // namespace moxel
