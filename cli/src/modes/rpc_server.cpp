#include "cli/src/modes/rpc_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <exception>

#include "agent/src/run.h"
#include "cli/src/modes/output.h"
#include "cli/src/modes/rpc_commands.h"
#include "cli/src/modes/rpc_line_reader.h"
#include "cli/src/modes/rpc_wire.h"
#include "platform/src/interrupt.h"
#include "platform/src/log.h"
#include "skills/src/prompt_templates.h"

namespace moxel {

void RpcContextMirror::reset(std::vector<Message> messages) {
    std::lock_guard lock(messages_mutex_);
    messages_ = std::move(messages);
    assistant_mirrored_ = false;
}

// The run adds queued user messages right after their message_end, each turn's assistant message
// right after its message_end (so that it shows while its tools run), and the tool results right
// before turn_end; nothing else changes the context.
void RpcContextMirror::observe(const AgentEvent& event) {
    if (event.kind == AgentEventKind::MessageEnd && event.message &&
        (event.message->as_user() || event.message->as_assistant())) {
        std::lock_guard lock(messages_mutex_);
        messages_.push_back(*event.message);
        if (event.message->as_assistant()) assistant_mirrored_ = true;
    } else if (event.kind == AgentEventKind::TurnEnd && event.message) {
        std::lock_guard lock(messages_mutex_);
        // A stream that ended without its final event has no message_end: the turn brings it.
        if (!assistant_mirrored_) messages_.push_back(*event.message);
        assistant_mirrored_ = false;
        for (const auto& result : event.tool_results) messages_.emplace_back(result);
    }
}

void RpcContextMirror::read(const std::function<void(const std::vector<Message>&)>& read) const {
    std::lock_guard lock(messages_mutex_);
    read(messages_);
}

void RpcServer::write(const Json& line) const { write_json_line(to_json_text(line), out); }

void rebuild_agent_from_context(RpcServer& server, std::vector<Message> messages) {
    auto slot = std::make_shared<RpcAgentSlot>(server.config);
    slot->agent.subscribe(json_event_printer(server.out));
    slot->agent.subscribe(
        [mirror = server.mirror](const AgentEvent& event) { mirror->observe(event); });
    // Prompts run only while the loop serves, with its channel in place.
    slot->agent.subscribe([&server](const AgentEvent& event) {
        if (SessionSaver::records(event))
            server.loop_events.send({RpcLoopEvent::Kind::MessageEnded, {}, event});
    });
    slot->agent.messages = std::move(messages);
    server.steering_queue = slot->agent.steering_queue();
    server.follow_up_queue = slot->agent.follow_up_queue();
    server.agent = std::move(slot);
}

Status persist_new_messages(RpcServer& server) {
    return server.saver.save(server.session ? &*server.session : nullptr,
                             messages_since(*server.agent, server.saver.saved_count()));
}

std::string unsaved_messages_error(const RpcServer& server) {
    const std::size_t unsaved = server.saver.unsaved_count();
    return fmt::format("{} message{} could not be saved to the session file: {}", unsaved,
                       unsaved == 1 ? "" : "s", server.saver.last_error().value_or(""));
}

void read_rpc_context(const RpcServer& server,
                      const std::function<void(const std::vector<Message>&)>& read) {
    if (server.running) return server.mirror->read(read);
    std::lock_guard lock(server.agent->agent_mutex);
    read(server.agent->agent.messages);
}

namespace {

constexpr std::string_view kLogTarget = "moxel_cli::rpc";

void start_prompt(RpcServer& server, const RpcCommand& command) {
    if (server.running) {
        server.write(rpc_error_response(command.id, command.type, "a run is already active"));
        return;
    }
    std::string text = rpc_text_field(command.object, "message").value_or("");
    if (auto expanded =
            expand_prompt_template(text, server.cwd, server.config_folder,
                                   server.prompt_template_dirs, server.no_prompt_templates))
        text = std::move(*expanded);
    if (text.empty()) {
        server.write(rpc_error_response(command.id, command.type, "empty message"));
        return;
    }
    Message user = user_message_from_text(text);
    {
        std::lock_guard lock(server.agent->agent_mutex);  // idle: nobody else holds it
        std::vector<Message> view = server.agent->agent.messages;
        view.push_back(user);
        const std::size_t saved = std::min(server.saver.saved_count(), view.size());
        server.saver.start_run({view.begin() + static_cast<std::ptrdiff_t>(saved), view.end()});
        server.mirror->reset(std::move(view));
    }
    RunningPrompt& running = server.running.emplace();
    running.id = command.id;
    running.task = std::jthread([slot = server.agent, user = std::move(user),
                                 cancel = running.cancel, done = server.loop_events]() mutable {
        try {
            std::lock_guard lock(slot->agent_mutex);
            slot->agent.messages.push_back(std::move(user));
            (void)run_agent_loop(slot->agent, cancel);
        } catch (const std::exception& error) {
            // A failed task still ends the prompt; its response is a success like any other.
            log_event(LogLevel::error, kLogTarget, "prompt run failed", {{"err", error.what()}});
        } catch (...) {
            log_event(LogLevel::error, kLogTarget, "prompt run failed",
                      {{"err", "unknown exception"}});
        }
        done.send({RpcLoopEvent::Kind::PromptEnded, {}});
    });
}

void finish_prompt(RpcServer& server) {
    RunningPrompt ended = std::move(*server.running);
    server.running.reset();
    ended.task.join();
    server.mirror->reset({});  // only needed while a run holds the agent
    if (auto cut_short = server.saver.take_cut_short()) {
        // The agent leaves an answer cut short by an abort out of its context; the session still
        // records where the run stopped, and the next prompt follows it.
        std::lock_guard lock(server.agent->agent_mutex);
        auto& messages = server.agent->agent.messages;
        const auto* last = messages.empty() ? nullptr : messages.back().as_assistant();
        if (!last || *last != *cut_short) messages.emplace_back(std::move(*cut_short));
    }
    (void)persist_new_messages(server);
    if (const std::size_t unsaved = server.saver.unsaved_count(); unsaved > 0) {
        server.write(
            rpc_data_response(ended.id, "prompt",
                              Json{{"unsavedMessages", unsaved},
                                   {"saveError", server.saver.last_error().value_or("")}}));
        return;
    }
    server.write(rpc_ok_response(ended.id, "prompt"));
}

void handle_line(RpcServer& server, std::string_view line) {
    RpcLine parsed = parse_rpc_line(line);
    if (auto* bad = std::get_if<Json>(&parsed)) {
        server.write(*bad);
        return;
    }
    auto* command = std::get_if<RpcCommand>(&parsed);
    if (!command) return;  // blank
    if (command->type == "abort") {
        if (server.running) server.running->cancel.cancel();
        server.write(rpc_ok_response(command->id, command->type));
    } else if (command->type == "prompt") {
        start_prompt(server, *command);
    } else {
        server.write(dispatch_rpc_command(server, *command));
    }
}

}  // namespace

int serve_rpc(RpcServer& server, int input_fd) {
    auto [sender, receiver] = make_channel<RpcLoopEvent>();
    server.loop_events = sender;
    // Lines are read ahead on a thread of their own; the loop still handles them one at a time,
    // in order, interleaved with the ends of prompts as they happen.
    const CancelToken::Registration on_terminate = server.terminate.on_cancel([events = sender] {
        events.send({RpcLoopEvent::Kind::Terminated, {}});
    });
    std::jthread reader([input_fd, stop = server.terminate, lines = std::move(sender)] {
        RpcLineReader input(input_fd, stop);
        while (auto line = input.next_line())
            lines.send({RpcLoopEvent::Kind::Line, std::move(*line)});
        lines.send({RpcLoopEvent::Kind::InputEnded, {}});
    });
    bool input_open = true;
    bool terminated = false;
    while (input_open || server.running) {
        std::optional<RpcLoopEvent> event = receiver.recv();
        if (!event) break;
        switch (event->kind) {
            case RpcLoopEvent::Kind::Line:
                if (!terminated) handle_line(server, event->line);
                break;
            case RpcLoopEvent::Kind::InputEnded:
                // The running prompt, if any, is waited for, not cancelled.
                input_open = false;
                break;
            case RpcLoopEvent::Kind::MessageEnded:
                server.saver.observe(server.session ? &*server.session : nullptr, *event->ended);
                break;
            case RpcLoopEvent::Kind::PromptEnded:
                finish_prompt(server);
                break;
            case RpcLoopEvent::Kind::Terminated:
                // Like an abort, then no further command: the prompt's end is still recorded.
                if (server.running) server.running->cancel.cancel();
                input_open = false;
                terminated = true;
                break;
        }
    }
    server.loop_events = {};
    if (!terminated) return 0;
    const int signal = received_stop_signal();
    return 128 + (signal != 0 ? signal : SIGTERM);
}

}  // namespace moxel
