#pragma once
// What one request to a model carries (the conversation, the tools, the options) and the shape of
// a provider client. The clients see only this, not the dispatcher that picks them (stream.h).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/event_stream.h"
#include "ai/src/message.h"
#include "ai/src/model.h"
#include "platform/src/cancel.h"
#include "platform/src/frame_pace.h"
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
    // The frames of the screen that shows the answer as it streams; none where nothing waits for
    // a frame (print, JSON and RPC modes, summaries): each piece is then read as it arrives.
    std::shared_ptr<const FramePace> frame_pace;

    // The defaults (cache retention from the environment, a fresh abort token).
    static StreamOptions defaults();
};

// The options' key when present (even empty), else the provider's environment key.
std::optional<std::string> resolve_request_api_key(const StreamOptions& options,
                                                   std::string_view provider);

// The body of one provider client: runs on its own thread and pushes the events of one request.
using ProviderTask = void (*)(Model, StreamContext, StreamOptions, AssistantEventSender);

}  // namespace moxel
