/*
 * Keeps the conversation's messages, delivers events to subscribed listeners and queues messages
 * for a running loop. The queues and the listener list sit behind shared pointers, each with its
 * own mutex, so a queue handle or an emitter works from other threads and can outlive the Agent.
 */
#include "agent/src/agent.h"

namespace moxel {

void MessageQueue::push(Message message) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(message));
}

std::vector<Message> MessageQueue::take(QueueMode mode) {
    std::lock_guard lock(mutex_);
    std::vector<Message> taken;
    // Moved-from messages stay in the deque, so All must also clear it. With a, b and c queued,
    // All returns a, b, c; OneAtATime returns a and leaves b and c. An empty queue gives an empty
    // vector.
    if (mode == QueueMode::All) {
        taken.assign(std::make_move_iterator(items_.begin()),
                     std::make_move_iterator(items_.end()));
        items_.clear();
    } else if (!items_.empty()) {
        taken.push_back(std::move(items_.front()));
        items_.pop_front();
    }
    return taken;
}

bool MessageQueue::empty() const {
    // The answer may be outdated once the lock is released; to consume messages, call take and
    // test its result.
    std::lock_guard lock(mutex_);
    return items_.empty();
}

AssistantEventStream default_stream_fn(Model model, StreamContext context, StreamOptions options) {
    // The turn loop reads the stream on its own thread, which then runs the request too.
    return deferred_stream_response(std::move(model), std::move(context), std::move(options));
}

Agent::Agent(AgentConfig agent_config)
    : config(std::move(agent_config)),
      listeners_(std::make_shared<Listeners>()),
      steering_(std::make_shared<MessageQueue>()),
      follow_up_(std::make_shared<MessageQueue>()) {}

void Agent::subscribe(AgentListener listener) {
    std::lock_guard lock(listeners_->mutex);
    listeners_->list.push_back(std::move(listener));
}

void Agent::subscribe_taking(AgentEventTaker taker) {
    std::lock_guard lock(listeners_->mutex);
    listeners_->taker = std::move(taker);
}

void Agent::emit(AgentEvent event) const { emitter()(std::move(event)); }

EventEmitter Agent::emitter() const {
    // By reference: an event is large, and a move of it for every delta costs more than the
    // listeners of print mode do.
    return [listeners = listeners_](AgentEvent&& event) {
        // The mutex is not recursive, so a listener must not subscribe or emit on the same Agent.
        std::lock_guard lock(listeners->mutex);
        for (const auto& listener : listeners->list) listener(event);
        if (listeners->taker) listeners->taker(std::move(event));
    };
}

// Writes the context without a lock; while a run is going, other threads should push to a queue
// instead.
void Agent::append_user_message(std::string_view text) {
    messages.push_back(user_message_from_text(text));
}

std::optional<std::string> last_assistant_text(const std::vector<Message>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (auto* assistant = it->as_assistant()) return join_text_blocks(assistant->content);
    return std::nullopt;
}

std::optional<std::string> Agent::last_assistant_text() const {
    // Unqualified, the name would find this member, which takes no arguments.
    return moxel::last_assistant_text(messages);
}

void take_queued_texts(const MessageQueueHandle& queue, std::vector<std::string>& texts) {
    for (auto& message : queue->take(QueueMode::All))
        if (auto* user = message.as_user()) texts.push_back(join_text_blocks(user->content));
}

std::vector<Message> dequeue_messages(const MessageQueueHandle& queue, QueueMode mode) {
    return queue->take(mode);
}

// With duplicate names the first tool wins; callers must handle null for an unknown name.
ToolPtr find_tool_by_name(const std::vector<ToolPtr>& tools, std::string_view name) {
    for (const auto& tool : tools)
        if (tool->name() == name) return tool;
    return nullptr;
}

}  // namespace moxel
