/*
 * Drives a conversation until the model has nothing more to do. Each turn sends the context as a
 * request, forwards the stream's events to the listeners, runs the tool calls of the answer and
 * adds the results to the context for the next request. Steering messages are picked up before the
 * first turn and between turns, follow-up messages only once the work has run out. The context and
 * the list of new messages are changed on the calling thread alone; worker threads run tools and
 * hand back their outcomes.
 */
#include "agent/src/run.h"

#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "agent/src/tool_call.h"

namespace moxel {
namespace {

// Serves one run only, since go moves the new messages out at its end. The Agent is held by
// reference and must outlive it.
class Run {
  public:
    Run(Agent& agent, CancelToken caller)
        : agent_(agent), run_token_(caller.child()), emitter_(agent.emitter()) {}

    AssistantMessage go() {
        emitter_(AgentEvent::agent_start());
        // Aborting the Agent aborts every run in progress.
        auto watcher = agent_.abort_token().on_cancel([token = run_token_] { token.cancel(); });
        pending_ = dequeue_messages(agent_.steering_queue(), agent_.config.steering_mode);
        // Starts true so that the first turn runs even with no steering message: the context may
        // already hold the user's message.
        bool more = true;
        bool first_turn = true;
        while (true) {
            if (more || !pending_.empty()) {
                if (first_turn) {
                    first_turn = false;
                } else {
                    emitter_(AgentEvent::turn_start());
                }
                // Leaving by break still emits agent_end below, so listeners learn that the run is
                // over.
                if (run_token_.is_cancelled()) break;
                for (auto& message : pending_) {
                    emitter_(AgentEvent::message_start(message));
                    emitter_(AgentEvent::message_end(message));
                    // The move comes last because both events copy the message.
                    add_message(std::move(message));
                }
                pending_.clear();
                if (!turn(more)) break;
                continue;
            }
            // Reached only when the last turn asked for no further one and no steering message is
            // waiting.
            pending_ = dequeue_messages(agent_.follow_up_queue(), agent_.config.follow_up_mode);
            if (pending_.empty()) break;
            more = true;
        }
        emitter_(AgentEvent::agent_end(std::move(new_messages_)));
        // Searches the context, so the result reflects any replacement by after_turn; since an
        // aborted answer is kept out, it can also be an answer from before this run.
        for (auto it = agent_.messages.rbegin(); it != agent_.messages.rend(); ++it)
            if (auto* assistant = it->as_assistant()) return *assistant;
        const Model& model = agent_.config.model;
        return new_assistant_output(model.api, model.provider, model.id);
    }

  private:
    // The context and the run's own additions are separate lists because after_turn may replace
    // the first, while agent_end reports the second.
    void add_message(Message message) {
        agent_.messages.push_back(message);
        new_messages_.push_back(std::move(message));
    }

    AssistantEventStream start_stream() {
        const AgentConfig& config = agent_.config;
        StreamContext context;
        context.system_prompt = config.system_prompt;
        // The transform gets a copy and shapes only this request; the stored context stays as it
        // is.
        context.messages =
            config.transform_context ? config.transform_context(agent_.messages) : agent_.messages;
        if (!config.tools.empty()) {
            context.tools.emplace();
            for (const auto& tool : config.tools) context.tools->push_back(tool->definition());
        }
        StreamOptions options = StreamOptions::defaults();
        options.api_key = config.api_key;
        options.max_tokens = config.max_tokens;
        options.abort = run_token_;
        if (config.thinking_level != ThinkingLevel::Off) options.reasoning = config.thinking_level;
        return config.stream_fn(config.model, std::move(context), std::move(options));
    }

    // The events reach the listeners as the provider sends them; a deferred stream's request
    // runs on this thread meanwhile.
    std::optional<AssistantMessage> read_stream(AssistantEventStream stream) {
        bool started = false;
        std::optional<AssistantMessage> final_message;
        stream.for_each([&](AssistantMessageEvent&& event) {
            if (event.is_terminal()) {
                final_message = std::move(event.message);
                emitter_(AgentEvent::message_end(*final_message));
                return;
            }
            if (!started) {
                started = true;
                // Must come before the update below, which moves the message out of the event.
                emitter_(AgentEvent::message_start(event.message));
            }
            // message_start has already announced this partial message.
            if (event.kind == AssistantEventKind::Start) return;
            emitter_(AgentEvent::message_update(std::move(event)));
        });
        return final_message;
    }

    // One turn; false ends the run.
    bool turn(bool& more) {
        auto received = read_stream(start_stream());
        AssistantMessage message;
        if (received) {
            message = std::move(*received);
        } else {
            const Model& model = agent_.config.model;
            message = new_assistant_output(model.api, model.provider, model.id);
            message.stop_reason = StopReason::Error;
            message.error_message = "stream produced no terminal event";
        }
        // An answer cut short by the abort stays out (its message_end told it); one that arrived
        // whole before the abort is kept, but its tool calls are not run. A call without a
        // result is answered "No result provided" when the conversation is sent again.
        const bool cancelled = run_token_.is_cancelled();
        if (cancelled && message.stop_reason == StopReason::Aborted) return false;
        add_message(message);
        if (cancelled || message.stop_reason == StopReason::Error ||
            message.stop_reason == StopReason::Aborted) {
            emitter_(AgentEvent::turn_end(std::move(message), {}));
            return false;
        }

        std::vector<ToolCallRequest> calls;
        for (const auto& block : message.content)
            if (auto* call = block.as_tool_call())
                calls.push_back({call->id, call->name, call->arguments.get()});

        std::vector<ToolResultMessage> results;
        if (calls.empty()) {
            more = false;
        } else {
            // All starts are announced in call order before any call runs, even when the batch is
            // concurrent.
            for (const auto& call : calls)
                emitter_(AgentEvent::tool_execution_start(call.id, call.name, call.arguments));
            auto outcomes = run_batch(std::move(calls), message.stop_reason == StopReason::Length);
            // The run stops after this batch only if every outcome asks to terminate: true and
            // true leave more false, true and false make it true. No outcomes at all means the
            // batch was cancelled before its first call, and the check after turn_end ends the
            // run.
            more = outcomes.empty();
            for (auto& outcome : outcomes) {
                if (!outcome.terminate) more = true;
                results.push_back(std::move(outcome.message));
            }
            for (const auto& result : results) add_message(result);
        }
        emitter_(AgentEvent::turn_end(message, results));
        if (run_token_.is_cancelled()) return false;

        const AgentConfig& config = agent_.config;
        if (config.after_turn) {
            if (auto changed = config.after_turn(
                    TurnContext{message, results, agent_.messages, new_messages_})) {
                // Assigned only after the hook has returned, because its TurnContext refers to
                // this very list. A changed model or thinking level takes effect with the next
                // request.
                if (changed->messages) agent_.messages = std::move(*changed->messages);
                if (changed->model) agent_.config.model = std::move(*changed->model);
                if (changed->thinking_level)
                    agent_.config.thinking_level = *changed->thinking_level;
            }
        }
        if (config.should_stop_after_turn && config.should_stop_after_turn(TurnContext{
                                                 message, results, agent_.messages, new_messages_}))
            return false;
        // Comes after the stop check, so a run that stops leaves its steering messages in the
        // queue.
        pending_ = dequeue_messages(agent_.steering_queue(), agent_.config.steering_mode);
        return true;
    }

    // The call's events carry its place in the answer: two calls may share an id.
    ToolCallOutcome run_call(ToolCallRequest call, std::size_t index, bool cut_off) {
        EventEmitter placed = [this, index](AgentEvent event) {
            event.tool_call_index = index;
            emitter_(std::move(event));
        };
        // A cut-off call still yields an outcome, so it gets a result message like the others.
        if (cut_off) return fail_tool_call(placed, call.id, call.name, kCutOffToolCallError);
        return execute_tool_call(agent_.config, placed, std::move(call), run_token_);
    }

    // Runs the calls of one message; results in call order. With `cut_off_last`, the last call's
    // arguments were truncated by the output limit and it is not executed.
    std::vector<ToolCallOutcome> run_batch(std::vector<ToolCallRequest> calls, bool cut_off_last) {
        const AgentConfig& config = agent_.config;
        bool sequential = config.sequential_tool_execution;
        for (const auto& call : calls) {
            auto tool = find_tool_by_name(config.tools, call.name);
            if (tool && tool->requires_sequential()) sequential = true;
        }
        std::vector<ToolCallOutcome> outcomes;
        // The caller passes at least one call; with none, the subtraction would wrap around.
        const std::size_t last = calls.size() - 1;
        if (sequential) {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                // A cancelled batch returns fewer outcomes than calls.
                if (run_token_.is_cancelled()) break;
                outcomes.push_back(run_call(std::move(calls[i]), i, cut_off_last && i == last));
            }
            return outcomes;
        }
        // The calls of a concurrent batch run on threads of their own, except that calls on one
        // file share a thread and run in call order: the model wrote them expecting each to see
        // what the one before left. The results keep call order.
        std::vector<std::vector<std::size_t>> lanes;
        std::unordered_map<std::string, std::size_t> lane_of_file;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            auto tool = find_tool_by_name(config.tools, calls[i].name);
            auto key = tool ? tool->file_key(calls[i].arguments) : std::nullopt;
            if (!key) {
                lanes.push_back({i});
                continue;
            }
            // lanes.size() is the index of the lane about to be added. With file keys a, none, a,
            // b the lanes become {0,2}, {1} and {3}: call 2 finds a at lane 0 and joins it.
            auto [lane, added] = lane_of_file.try_emplace(std::move(*key), lanes.size());
            if (added) lanes.emplace_back();
            lanes[lane->second].push_back(i);
        }
        // Each index is in exactly one lane, so the threads write different slots and need no
        // lock.
        std::vector<std::optional<ToolCallOutcome>> slots(calls.size());
        {
            // The inner scope makes the jthreads join on destruction, so every slot is filled
            // before it is read below.
            std::vector<std::jthread> workers;
            workers.reserve(lanes.size());
            for (const auto& lane : lanes)
                workers.emplace_back([this, &slots, &calls, &lane, last, cut_off_last] {
                    for (std::size_t i : lane)
                        slots[i] = run_call(std::move(calls[i]), i, cut_off_last && i == last);
                });
        }
        for (auto& slot : slots) outcomes.push_back(std::move(*slot));
        return outcomes;
    }

    Agent& agent_;
    CancelToken run_token_;
    EventEmitter emitter_;
    std::vector<Message> new_messages_;
    std::vector<Message> pending_;
};

}  // namespace

AssistantMessage run_agent_loop(Agent& agent, CancelToken cancel) {
    return Run(agent, std::move(cancel)).go();
}

}  // namespace moxel
