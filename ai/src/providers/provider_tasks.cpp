/*
 * Maps each wire API name to the function that streams from it, as a fixed table handed out as a
 * span.
 */
#include "ai/src/providers/provider_tasks.h"

#include "ai/src/providers/anthropic.h"
#include "ai/src/providers/azure_openai_responses.h"
#include "ai/src/providers/google_generative_ai.h"
#include "ai/src/providers/openai_completions.h"
#include "ai/src/providers/openai_responses.h"

namespace moxel {

std::span<const std::pair<std::string_view, ProviderTask>> registered_provider_tasks() {
    // Static storage keeps the returned span valid after the call; a plain local array would leave
    // it pointing at destroyed entries.
    static const std::pair<std::string_view, ProviderTask> tasks[] = {
        {"anthropic-messages", stream_anthropic_messages},
        {"openai-completions", stream_openai_completions},
        {"openai-responses", stream_openai_responses},
        {"azure-openai-responses", stream_azure_openai_responses},
        {"google-generative-ai", stream_google_generative_ai},
    };
    return tasks;
}

}  // namespace moxel
