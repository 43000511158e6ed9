#pragma once
// The Agent: its configuration, the context messages of the running conversation, its listeners,
// the steering and follow-up queues and its abort token.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/agent_event.h"
#include "agent/src/tool.h"
#include "ai/src/message.h"
#include "ai/src/model.h"
#include "ai/src/stream.h"
#include "platform/src/cancel.h"

namespace moxel {

enum class QueueMode { OneAtATime, All };

// A first-in first-out queue of messages shared between the running loop and other threads.
class MessageQueue {
  public:
    void push(Message message);
    std::vector<Message> take(QueueMode mode);
    bool empty() const;

  private:
    mutable std::mutex mutex_;  // guards items_
    std::deque<Message> items_;
};

using MessageQueueHandle = std::shared_ptr<MessageQueue>;

struct AfterToolCallResult {
    std::optional<std::vector<ContentBlock>> content;
    std::optional<Json> details;
    std::optional<bool> terminate;
    std::optional<bool> is_error;
};

// A read-only view of one finished turn, valid for the hook call only.
struct TurnContext {
    const AssistantMessage& message;
    const std::vector<ToolResultMessage>& tool_results;
    const std::vector<Message>& context;
    const std::vector<Message>& new_messages;
};

struct AfterTurnResult {
    std::optional<std::vector<Message>> messages;
    std::optional<Model> model;
    std::optional<ThinkingLevel> thinking_level;
};

// Hooks: a returned reason blocks a tool call.
using BeforeToolCallHook =
    std::function<std::optional<std::string>(const std::string& tool_name, const Json& args)>;
using AfterToolCallHook = std::function<std::optional<AfterToolCallResult>(
    const std::string& tool_name, const Json& args, const ToolResult& result, bool is_error)>;
using TransformContextHook = std::function<std::vector<Message>(std::vector<Message>)>;
using AfterTurnHook = std::function<std::optional<AfterTurnResult>(const TurnContext&)>;
using ShouldStopAfterTurnHook = std::function<bool(const TurnContext&)>;

// Forwards to stream_response.
AssistantEventStream default_stream_fn(Model model, StreamContext context, StreamOptions options);

struct AgentConfig {
    Model model;
    std::optional<std::string> system_prompt;
    std::vector<ToolPtr> tools;
    std::optional<std::string> api_key;
    std::optional<std::uint32_t> max_tokens;
    StreamFn stream_fn = default_stream_fn;
    BeforeToolCallHook before_tool_call;
    // Runs after before_tool_call allowed the call; may block (it runs on the call's thread).
    BeforeToolCallHook before_tool_call_async;
    AfterToolCallHook after_tool_call;
    TransformContextHook transform_context;
    AfterTurnHook after_turn;
    ShouldStopAfterTurnHook should_stop_after_turn;
    bool sequential_tool_execution = false;
    QueueMode steering_mode = QueueMode::OneAtATime;
    QueueMode follow_up_mode = QueueMode::OneAtATime;
    ThinkingLevel thinking_level = ThinkingLevel::Off;
};

using AgentListener = std::function<void(const AgentEvent&)>;
// A listener that may take the event for itself (move from it).
using AgentEventTaker = std::function<void(AgentEvent&&)>;

class Agent {
  public:
    explicit Agent(AgentConfig config);

    AgentConfig config;
    std::vector<Message> messages;  // the context, oldest first

    void subscribe(AgentListener listener);
    // The one listener that takes each event, after every other listener has seen it: one that
    // keeps the events (the interactive application's channel) then need not copy them. A later
    // call replaces it.
    void subscribe_taking(AgentEventTaker taker);
    // Delivers the event to every listener in subscription order, under the listener lock.
    void emit(AgentEvent event) const;
    // A shareable emitter that needs only the listener list, not the Agent.
    EventEmitter emitter() const;

    void append_user_message(std::string_view text);
    // The joined text of the newest assistant message; nothing when there is none.
    std::optional<std::string> last_assistant_text() const;

    const MessageQueueHandle& steering_queue() const { return steering_; }
    const MessageQueueHandle& follow_up_queue() const { return follow_up_; }
    const CancelToken& abort_token() const { return abort_; }

  private:
    struct Listeners {
        std::mutex mutex;  // guards list and taker and is held while the listeners run
        std::vector<AgentListener> list;
        AgentEventTaker taker;
    };
    std::shared_ptr<Listeners> listeners_;
    MessageQueueHandle steering_;
    MessageQueueHandle follow_up_;
    CancelToken abort_;
};

// Removes every queued message and appends the joined text of each user message to `texts`.
void take_queued_texts(const MessageQueueHandle& queue, std::vector<std::string>& texts);
// The joined text of the newest assistant message of `messages`, empty when it has no text (an
// older message's text is never taken); nothing when there is no assistant message.
std::optional<std::string> last_assistant_text(const std::vector<Message>& messages);
std::vector<Message> dequeue_messages(const MessageQueueHandle& queue, QueueMode mode);

ToolPtr find_tool_by_name(const std::vector<ToolPtr>& tools, std::string_view name);

}  // namespace moxel
