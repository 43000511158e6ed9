#pragma once
// Everything the agent does, as reported to its listeners.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/event_stream.h"
#include "ai/src/message.h"
#include "ai/src/streaming_message_json.h"
#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

enum class AgentEventKind {
    AgentStart,
    AgentEnd,
    TurnStart,
    TurnEnd,
    MessageStart,
    MessageUpdate,
    MessageEnd,
    ToolExecutionStart,
    ToolExecutionUpdate,
    ToolExecutionEnd,
    CompactionStart,
    CompactionEnd,
};

std::string_view agent_event_kind_name(AgentEventKind kind);

struct ToolResultImage {
    std::string data;
    std::string mime_type;
    bool operator==(const ToolResultImage&) const = default;
};

// One event; which fields are set depends on the kind (see the factory functions).
struct AgentEvent {
    AgentEventKind kind = AgentEventKind::AgentStart;
    std::vector<Message> messages;  // agent_end
    // message_*, turn_end (assistant), tool_execution_end (the tool-result message; not part of
    // the event's JSON)
    std::optional<Message> message;
    std::vector<ToolResultMessage> tool_results;           // turn_end
    std::optional<AssistantMessageEvent> assistant_event;  // message_update
    std::string tool_call_id;                              // tool_execution_*
    std::string tool_name;
    // tool_execution_update and _end: the call's place among its answer's calls (two calls may
    // share an id); not part of the event's JSON.
    std::optional<std::size_t> tool_call_index;
    Json args;
    Json partial_result;  // tool_execution_update
    Json result;          // tool_execution_end
    std::string text;
    bool is_error = false;
    std::vector<ToolResultImage> images;
    std::string reason;   // compaction_start
    std::string summary;  // compaction_end
    std::uint64_t tokens_before = 0;

    static AgentEvent agent_start();
    static AgentEvent agent_end(std::vector<Message> new_messages);
    static AgentEvent turn_start();
    static AgentEvent turn_end(AssistantMessage message,
                               std::vector<ToolResultMessage> tool_results);
    static AgentEvent message_start(Message message);
    // The event's partial message is taken out of it and kept once, as `message` (a done or
    // error event keeps its finished message too).
    static AgentEvent message_update(AssistantMessageEvent&& event);
    static AgentEvent message_end(Message message);
    static AgentEvent tool_execution_start(std::string id, std::string name, Json args);
    static AgentEvent tool_execution_update(std::string id, std::string name, Json args,
                                            Json partial_result);
    static AgentEvent tool_execution_end(std::string id, std::string name, Json result,
                                         std::string text, bool is_error,
                                         std::vector<ToolResultImage> images);
    static AgentEvent compaction_start(std::string reason);
    static AgentEvent compaction_end(std::string summary, std::uint64_t tokens_before);
};

// Delivers an event to the listeners of one agent; shared with tools and compaction.
using EventEmitter = std::function<void(AgentEvent)>;

// Compact JSON of the event (no trailing newline).
Result<std::string> serialize_agent_event(const AgentEvent& event);
// The "assistantMessageEvent" object of a message_update whose partial message, in its bare
// JSON form, is `partial_json`.
void serialize_assistant_message_event(const AssistantMessageEvent& event,
                                       std::string_view partial_json, std::string& out);

// The JSON of the events of one agent, in turn: the same texts as serialize_agent_event, but the
// streaming message's JSON is kept from one message_update to the next (see
// StreamingMessageJson), so that such a line, which carries the whole partial message twice,
// costs about the copying of its bytes instead of escaping the answer so far again.
class AgentEventJsonWriter {
  public:
    // The event's JSON; valid until the next call.
    Result<std::string_view> write(const AgentEvent& event);

  private:
    StreamingMessageJson partial_;
    std::string line_;
};

}  // namespace moxel
