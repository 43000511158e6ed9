#include "cli/src/modes/print_mode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "agent/src/run.h"
#include "ai/src/overflow.h"
#include "cli/src/modes/output.h"
#include "cli/src/modes/prompt_input.h"
#include "cli/src/modes/session_saver.h"
#include "cli/src/modes/session_selection.h"
#include "cli/src/modes/setup.h"
#include "compaction/src/compaction.h"
#include "config/src/config_dir.h"
#include "config/src/settings.h"
#include "config/src/user_path.h"
#include "platform/src/fs.h"
#include "platform/src/http_client.h"
#include "platform/src/interrupt.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "skills/src/prompt_templates.h"
#include "tool-sources/src/packages/resource_dirs.h"

namespace moxel {
namespace {

// Errors carry outside text (a server's error body, names from the configuration).
void say(std::string_view text) {
    const std::string line = outside_text_for(STDERR_FILENO, "moxel: " + std::string(text) + "\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The agent's messages from `from` on.
std::vector<Message> messages_from(const Agent& agent, std::size_t from) {
    if (from >= agent.messages.size()) return {};
    return {agent.messages.begin() + static_cast<std::ptrdiff_t>(from), agent.messages.end()};
}

bool failed(const AssistantMessage& message) {
    return message.stop_reason == StopReason::Error || message.stop_reason == StopReason::Aborted;
}

}  // namespace

int run_print_mode(const CliArgs& args, bool json) {
    // libcurl's global set-up belongs on the main thread, before the request threads start; done
    // on a request thread, its per-thread state dies with a thread the exit does not wait for.
    shared_http_client();
    // SIGTERM and SIGHUP end the run like Ctrl+C does, and are watched from the start: the setup
    // already starts plugins and MCP servers, whose process groups must not outlive us.
    CancelToken interrupt;
    InterruptWatch termination_watch(interrupt, WatchedSignals::Termination);
    const std::filesystem::path cwd = working_folder();
    const std::filesystem::path config_folder = config_dir().value_or(cwd / ".moxel");
    auto setup = run_setup(args, cwd, &interrupt);
    if (!setup) {
        if (const int signal = received_stop_signal()) return 128 + signal;
        say(setup.error());
        return 1;
    }
    const Model model = setup->model;
    Agent agent(setup->config);
    // A session argument that names nothing (or several) stops the run before any output.
    auto chosen = choose_session(args, config_folder, cwd);
    if (!chosen) {
        say(chosen.error());
        return 1;
    }
    if (json) {
        Json header = Json::object();
        header["type"] = "session";
        header["provider"] = model.provider;
        header["model"] = model.id;
        header["cwd"] = decode_utf8_lossy(cwd.native());
        print_json_line(header);
    }

    std::optional<SessionFile> session = std::move(*chosen);
    SessionFile* const recorded = session ? &*session : nullptr;
    SessionSaver saver;
    // Compaction asks with the same key as the agent's requests.
    const std::optional<std::string> compaction_key = setup->keys(model.provider);
    if (session) {
        // Nothing is unsaved yet; the compaction still asks, as every compaction does.
        if (saver.save_before_compaction(recorded, {}) &&
            auto_compact_if_needed(compaction_key, *session, model, setup->settings.compaction))
            say("compacted earlier conversation to fit the context window");
        for (auto& message : session->build_context().messages)
            agent.messages.push_back(std::move(message));
    }

    auto [prompt, skipped_files] = assemble_prompt(args, cwd, config_folder);
    for (const std::string& line : skipped_files) say(line);
    if (trim_unicode_space(prompt).empty()) {
        say("no input message (use -p \"...\" or pipe via stdin)");
        return 2;
    }
    saver.reset(agent.messages.size());
    const std::size_t prompt_at = agent.messages.size();
    agent.append_user_message(prompt);
    // Each message is written as it ends: a crash loses at most the one being streamed. It is
    // written before its JSON line: a reader that goes away ends the run at that line.
    agent.subscribe([&saver, recorded](const AgentEvent& event) {
        saver.observe(recorded, event);
        if (auto failure = saver.take_failure()) say("failed to save session: " + *failure);
    });
    if (json) subscribe_json_printer(agent);
    saver.start_run(messages_from(agent, saver.saved_count()));

    InterruptWatch interrupt_watch(interrupt);
    AssistantMessage final_message = run_agent_loop(agent, interrupt);

    if (final_message.stop_reason == StopReason::Error && session &&
        is_context_overflow(final_message, model.context_window)) {
        std::optional<Message> last_user;
        for (auto it = agent.messages.rbegin(); it != agent.messages.rend(); ++it)
            if (it->as_user()) {
                last_user = *it;
                break;
            }
        // The compaction rebuilds the context from the file: what a failed write left out is
        // saved first (the failed answer is not), or nothing is compacted.
        std::vector<Message> unsaved = messages_from(agent, saver.saved_count());
        if (const auto* failed_answer = unsaved.empty() ? nullptr : unsaved.back().as_assistant();
            failed_answer && failed_answer->stop_reason == StopReason::Error)
            unsaved.pop_back();
        auto ready = saver.save_before_compaction(recorded, std::move(unsaved));
        if (!ready) say(overflow_compaction_refusal(saver.unsaved_count(), ready.error()));
        // The prompt is in the file when an answer came before the overflow: the compaction
        // covers it, and the retry goes on from what the compaction kept.
        const bool prompt_recorded = saver.saved_count() > prompt_at;
        // Asked afresh: a stored token may have been refreshed during the run.
        if (ready && compact_on_overflow(setup->keys(model.provider), agent, *session, model)) {
            say("context overflow \xE2\x80\x94 compacted and retried");
            saver.reset(agent.messages.size());
            if (last_user && !prompt_recorded) agent.messages.push_back(std::move(*last_user));
            saver.start_run(messages_from(agent, saver.saved_count()));
            final_message = run_agent_loop(agent, interrupt);
        }
    }

    if (interrupt.is_cancelled() && !failed(final_message)) {
        if (auto cut_short = saver.take_cut_short()) {
            // The agent leaves a turn cut short by Ctrl+C out of its context; print mode still
            // ends such a run as aborted and records the turn, so that the session shows where
            // the run stopped.
            final_message = *cut_short;
            agent.messages.emplace_back(std::move(*cut_short));
        } else if (final_message.stop_reason == StopReason::ToolUse) {
            // Stopped between a tool call and the answer to its result.
            final_message.stop_reason = StopReason::Aborted;
            final_message.error_message = "aborted";
        }
    }

    int code = failed(final_message) ? 1 : 0;
    (void)saver.save(recorded, messages_from(agent, saver.saved_count()));
    if (auto failure = saver.take_failure()) say("failed to save session: " + *failure);
    if (const std::size_t unsaved = saver.unsaved_count(); unsaved > 0) {
        say(messages_not_saved_text(unsaved, session->path()));
        code = 1;
    }
    if (const int signal = received_stop_signal(); signal == SIGTERM || signal == SIGHUP)
        code = 128 + signal;
    if (json) return code;
    if (failed(final_message)) {
        say(final_message.error_message.value_or("request failed"));
        return code == 0 ? 1 : code;
    }
    write_stdout_line(outside_text_for(STDOUT_FILENO, join_text_blocks(final_message.content)));
    return code;
}

}  // namespace moxel
