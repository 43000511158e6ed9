#include "ai/src/providers/provider_tasks.h"

namespace moxel {

std::span<const std::pair<std::string_view, ProviderTask>> registered_provider_tasks() {
    // "anthropic-messages", "google-generative-ai", "openai-completions", "openai-responses" and
    // "azure-openai-responses" join this table as their clients are built.
    static const std::pair<std::string_view, ProviderTask> tasks[] = {
        {"", nullptr},
    };
    return {tasks, 0};
}

}  // namespace moxel
