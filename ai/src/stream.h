#pragma once
// The one way to ask a model for an answer: `stream_response` picks the provider client by the
// model's wire API, starts it on a thread of its own and returns its event stream at once.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/src/event_stream.h"
#include "ai/src/message.h"
#include "ai/src/model.h"
#include "platform/src/cancel.h"
#include "platform/src/json.h"

namespace moxel {

// A tool as the providers receive it.
struct ToolDefinition {
    std::string name;
    std::string description;
    Json parameters;
    bool operator==(const ToolDefinition&) const = default;
};

struct StreamContext {
    std::optional<std::string> system_prompt;
    std::vector<Message> messages;
    std::optional<std::vector<ToolDefinition>> tools;
};

enum class CacheRetention { None, Short, Long };

// Reads MOXEL_CACHE_RETENTION on every call: exactly "long" or "none", else short.
CacheRetention cache_retention_from_env();

struct StreamOptions {
    std::optional<double> temperature;
    std::optional<std::string> api_key;
    std::optional<std::string> service_tier;
    std::optional<std::uint32_t> max_tokens;
    std::map<std::string, std::string> headers;
    CancelToken abort;
    CacheRetention cache_retention = CacheRetention::Short;
    // Absent: no reasoning requested; never ThinkingLevel::Off.
    std::optional<ThinkingLevel> reasoning;

    // The defaults (cache retention from the environment, a fresh abort token).
    static StreamOptions defaults();
};

// The options' key when present (even empty), else the provider's environment key.
std::optional<std::string> resolve_request_api_key(const StreamOptions& options, std::string_view provider);

using StreamFn = std::function<AssistantEventStream(Model, StreamContext, StreamOptions)>;

// The body of one provider client: runs on its own thread and pushes the events of one request.
using ProviderTask = void (*)(Model, StreamContext, StreamOptions, AssistantEventSender);

// The client for a wire API, or nullptr when none is registered for it.
ProviderTask provider_task_for_api(std::string_view api);

AssistantEventStream stream_response(Model model, StreamContext context, StreamOptions options);

}  // namespace moxel
