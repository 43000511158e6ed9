#include "ai/src/providers/provider_tasks.h"

#include "ai/src/providers/anthropic.h"
#include "ai/src/providers/openai_completions.h"

namespace moxel {

std::span<const std::pair<std::string_view, ProviderTask>> registered_provider_tasks() {
    // "google-generative-ai", "openai-responses" and "azure-openai-responses" join this table as
    // their clients are built.
    static const std::pair<std::string_view, ProviderTask> tasks[] = {
        {"anthropic-messages", stream_anthropic_messages},
        {"openai-completions", stream_openai_completions},
    };
    return tasks;
}

}  // namespace moxel
