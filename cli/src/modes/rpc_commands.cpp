/*
 * Answers one RPC command by finding its type in a table and running the handler there, which
 * returns the response. The handlers share the server's agent, optional session file, current
 * model and level, and the saver that knows how many messages the file holds. Those that swap the
 * context for another first save what the file lacks, then rebuild the agent and reset the saver's
 * count to match. Model and level changes rebuild the agent too, but carry its messages over.
 */
#include "cli/src/modes/rpc_commands.h"

#include <algorithm>
#include <cstdlib>

#include "ai/src/message_json.h"
#include "ai/src/model_catalog.h"
#include "ai/src/resolve_model.h"
#include "compaction/src/compaction.h"
#include "config/src/file_ops.h"
#include "platform/src/fs.h"
#include "session/src/export.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

using Handler = Json (*)(RpcServer&, const RpcCommand&);

// Both kinds of answer repeat the command's id and type, so the client can match them to its
// request.
Json data(const RpcCommand& command, Json value) {
    return rpc_data_response(command.id, command.type, std::move(value));
}
Json failure(const RpcCommand& command, std::string_view error) {
    return rpc_error_response(command.id, command.type, error);
}

// An absent text becomes JSON null, which the client can tell from an empty one.
Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// A copy, because the rebuild that follows replaces the whole agent slot. A running prompt holds
// agent_mutex until it ends, so a call during a run would block the command loop for that long.
std::vector<Message> copy_agent_messages(RpcServer& server) {
    std::lock_guard lock(server.agent->agent_mutex);
    return server.agent->agent.messages;
}

// Called after a rebuild from the session file, when each message in the agent is already stored
// and so counts as saved.
std::size_t agent_message_count(RpcServer& server) {
    std::lock_guard lock(server.agent->agent_mutex);
    return server.agent->agent.messages.size();
}

// The entry follows the messages it was made after: what the file lacks is saved first, and while
// that fails the entry waits behind it. Idle only.
Result<std::string> append_entry_in_order(RpcServer& server, SessionEntry entry) {
    (void)persist_new_messages(server);
    // The session must exist here; callers test it first, as they also need it for the entry's
    // base.
    return server.saver.append_in_order(*server.session, std::move(entry));
}

// Read after the switch, so the answer names the model now in force.
Json model_data(const RpcServer& server) {
    return Json{{"model", server.model.provider + "/" + server.model.id}};
}

// A missing message field is answered like an empty one. The push does not take agent_mutex, which
// a run holds until it ends.
Json queue_message(const RpcCommand& command, const MessageQueueHandle& queue) {
    std::string text = rpc_text_field(command.object, "message").value_or("");
    if (text.empty()) return failure(command, "empty message");
    queue->push(user_message_from_text(text));
    return rpc_ok_response(command.id, command.type);
}

// The server's two queue handles are replaced at every rebuild, so they belong to the agent now in
// place.
Json steer(RpcServer& server, const RpcCommand& command) {
    return queue_message(command, server.steering_queue);
}

Json follow_up(RpcServer& server, const RpcCommand& command) {
    return queue_message(command, server.follow_up_queue);
}

Json get_state(RpcServer& server, const RpcCommand& command) {
    Json state = Json::object();
    state["model"] = server.model.id;
    state["provider"] = server.model.provider;
    state["thinkingLevel"] = std::string(thinking_level_name(server.thinking_level));
    state["isStreaming"] = server.running.has_value();
    std::size_t count = 0;
    // During a run this reads the mirror instead of the agent, whose lock the run holds; the count
    // therefore grows as messages end.
    read_rpc_context(server,
                     [&](const std::vector<Message>& messages) { count = messages.size(); });
    state["messageCount"] = count;
    state["sessionId"] = server.session ? Json(server.session->id()) : Json(nullptr);
    state["sessionName"] = server.session
                               ? text_or_null(session_display_name(server.session->entries()))
                               : Json(nullptr);
    // Above zero when the session file lags behind the conversation.
    state["unsavedMessages"] = server.saver.unsaved_count();
    return data(command, std::move(state));
}

Json get_messages(RpcServer& server, const RpcCommand& command) {
    Json list = Json::array();
    // The messages are turned into JSON inside the callback, under the lock, so no copy of the
    // list is needed.
    read_rpc_context(server, [&](const std::vector<Message>& messages) {
        for (const auto& message : messages) list.push_back(to_json_value(message));
    });
    return data(command, std::move(list));
}

Json get_last_assistant_text(RpcServer& server, const RpcCommand& command) {
    std::string text;
    read_rpc_context(server, [&](const std::vector<Message>& messages) {
        // Without any assistant text the answer is an empty string, not null.
        text = last_assistant_text(messages).value_or("");
    });
    return data(command, std::move(text));
}

// The server is not used, but the parameter keeps the signature that Handler asks for.
Json get_available_models(RpcServer&, const RpcCommand& command) {
    Json list = Json::array();
    for (const auto& model : ModelCatalog::get().all_models())
        list.push_back(Json{{"provider", model.provider}, {"id", model.id}, {"name", model.name}});
    return data(command, std::move(list));
}

Json get_session_stats(RpcServer& server, const RpcCommand& command) {
    std::size_t count = 0;
    std::uint64_t tokens = 0;
    // Both figures come from one read, so they describe the same messages even while a run adds
    // more.
    read_rpc_context(server, [&](const std::vector<Message>& messages) {
        count = messages.size();
        tokens = estimate_context_tokens(messages);
    });
    Json stats = Json::object();
    stats["messageCount"] = count;
    stats["estimatedTokens"] = tokens;
    stats["contextWindow"] = server.model.context_window;
    stats["sessionId"] = server.session ? Json(server.session->id()) : Json(nullptr);
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry, hence the lossy
    // form.
    stats["sessionFile"] =
        server.session ? Json(path_text_lossy(server.session->path())) : Json(nullptr);
    return data(command, std::move(stats));
}

Json set_model(RpcServer& server, const RpcCommand& command) {
    // Without both fields the default model is taken: a field of another type must not lead there.
    auto provider = rpc_optional_text_field(command.object, "provider");
    if (!provider) return failure(command, provider.error());
    auto model_id = rpc_optional_text_field(command.object, "modelId");
    if (!model_id) return failure(command, model_id.error());
    // The current level goes in by name, and a pair of model and level comes back. Nothing on the
    // server has changed yet, so a failure leaves the old model in place.
    auto resolved = resolve_initial_model(*provider, *model_id,
                                          std::string(thinking_level_name(server.thinking_level)));
    if (!resolved) return failure(command, resolved.error());
    rpc_switch_model(server, resolved->first, resolved->second);
    return data(command, model_data(server));
}

Json cycle_model(RpcServer& server, const RpcCommand& command) {
    // Cycling stays within the current provider.
    std::vector<Model> candidates = ModelCatalog::get().models_of(server.model.provider);
    if (candidates.empty())
        return failure(command, "no models for provider '" + server.model.provider + "'");
    // Sorting by id gives repeated calls a fixed order to walk through; equal ids keep their
    // catalog order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Model& a, const Model& b) { return a.id < b.id; });
    std::size_t position = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].id == server.model.id) {
            position = i;
            break;
        }
    }
    // The modulo wraps the end to the start: with 3 candidates, position 2 leads to (2 + 1) % 3 =
    // 0. A lone candidate leads back to itself.
    const Model& next = candidates[(position + 1) % candidates.size()];
    // The level is fitted to the next model, since the one in use was chosen for the current
    // model.
    rpc_switch_model(server, next, clamp_thinking_level(next, server.thinking_level));
    return data(command, model_data(server));
}

Json set_thinking_level(RpcServer& server, const RpcCommand& command) {
    std::string text = rpc_text_field(command.object, "level").value_or("");
    auto named = thinking_level_from_name(text);
    if (!named) return failure(command, "unknown thinking level '" + text + "'");
    // The fitted level may differ from the one asked for; the session entry and the answer both
    // carry the fitted one.
    ThinkingLevel level = clamp_thinking_level(server.model, *named);
    std::vector<Message> messages = copy_agent_messages(server);
    // Must be set before the rebuild, because the new agent is constructed from server.config.
    server.config.thinking_level = level;
    server.thinking_level = level;
    // A failed write is ignored: the new level still applies to this process.
    if (server.session)
        (void)append_entry_in_order(
            server, ThinkingLevelChangeEntry{server.session->next_entry_base(),
                                             std::string(thinking_level_name(level))});
    rebuild_agent_from_context(server, std::move(messages));
    return data(command, Json{{"thinkingLevel", std::string(thinking_level_name(level))}});
}

// Without a session there is no file to compact, and the answer reports 0 removed.
Json compact(RpcServer& server, const RpcCommand& command) {
    // The compacted context comes from the file: messages it lacks would be dropped.
    if (auto ready = server.saver.save_before_compaction(
            server.session ? &*server.session : nullptr,
            messages_since(*server.agent, server.saver.saved_count()));
        !ready)
        return failure(command, server.saver.unsaved_count() > 0 ? unsaved_messages_error(server)
                                                                 : ready.error());
    std::uint64_t removed = 0;
    if (server.session) {
        // The key source is asked at each compaction for the current provider's key; the
        // configured key serves only when there is no such source.
        std::optional<std::string> key =
            server.keys ? server.keys(server.model.provider) : server.config.api_key;
        removed = run_compaction(key, *server.session, server.model, server.config.stream_fn,
                                 std::nullopt);
    }
    // With nothing removed, the agent and the saved count still match the file and are left alone.
    if (removed > 0) {
        rebuild_agent_from_context(server, server.session->build_context().messages);
        // The rebuilt context came from the file, so all of it counts as saved. With the old
        // count, the next save would start at the wrong message.
        server.saver.reset(agent_message_count(server));
    }
    return data(command, Json{{"removed", removed}});
}

// The folder that holds "sessions": the file's path without its last three components.
std::filesystem::path session_base_dir(const std::filesystem::path& file) {
    // The root counts as a part: "/data/moxel/sessions/work/s.jsonl" has 6, of which the first 3
    // are joined again to "/data/moxel".
    std::vector<std::filesystem::path> parts(file.begin(), file.end());
    // Nothing is left in front of the last three components, as in "sessions/work/s.jsonl", so the
    // base is the working folder.
    if (parts.size() <= 3) return ".";
    std::filesystem::path base;
    for (std::size_t i = 0; i + 3 < parts.size(); ++i) base /= parts[i];
    return base;
}

Json new_session(RpcServer& server, const RpcCommand& command) {
    // The old file gets what it lacks first; the switch would drop it for good.
    if (!persist_new_messages(server)) return failure(command, unsaved_messages_error(server));
    rebuild_agent_from_context(server, {});
    // The new file goes under the same base folder and keeps the old session's cwd. Without a
    // session only the context is emptied.
    if (server.session)
        server.session =
            SessionFile::create(session_base_dir(server.session->path()), server.session->cwd());
    // Agent and file both start empty, so the next message is the first to save.
    server.saver.reset(0);
    return rpc_ok_response(command.id, command.type);
}

Json fork_session(RpcServer& server, const RpcCommand& command) {
    auto entry_id = rpc_optional_text_field(command.object, "entryId");
    if (!entry_id) return failure(command, entry_id.error());
    const std::optional<std::string>& target = *entry_id;
    // The result is kept and judged only after the session test, so that running without a session
    // gets its own error.
    const bool saved = persist_new_messages(server).has_value();
    if (!server.session) return failure(command, "no session to fork (running with --no-session)");
    // The fork copies the file: messages it lacks would be dropped.
    if (!saved) return failure(command, unsaved_messages_error(server));
    // Only a fork without an entryId needs a leaf; a given id is left for fork to check.
    if (!target && !server.session->leaf())
        return failure(command, "session has no entries to fork");
    auto forked = target ? server.session->fork(*target) : server.session->fork();
    if (!forked) return failure(command, forked.error());
    // Replaced only once the fork has succeeded; until then an error leaves the old session
    // current.
    server.session = std::move(*forked);
    rebuild_agent_from_context(server, server.session->build_context().messages);
    server.saver.reset(agent_message_count(server));
    return data(command, Json{{"sessionId", server.session->id()}});
}

// The name lives only in the session's entries, where get_state looks it up, so here a failed
// write fails the command, unlike in a model or level change. A missing name is recorded as an
// empty one.
Json set_session_name(RpcServer& server, const RpcCommand& command) {
    if (!server.session) return failure(command, "no session (running with --no-session)");
    auto name_field = rpc_optional_text_field(command.object, "name");
    if (!name_field) return failure(command, name_field.error());
    std::string name = name_field->value_or("");
    if (auto appended = append_entry_in_order(
            server, session_info_entry(server.session->next_entry_base(), name));
        !appended)
        return failure(command, appended.error());
    return data(command, Json{{"name", name}});
}

Json export_html(RpcServer& server, const RpcCommand& command) {
    auto output_field = rpc_optional_text_field(command.object, "outputPath");
    if (!output_field) return failure(command, output_field.error());
    const std::optional<std::string>& output = *output_field;
    if (!server.session)
        return failure(command, "no session to export (running with --no-session)");
    // The page is made from the file: what it lacks is saved first, and what cannot be is told.
    (void)persist_new_messages(server);
    std::string page = render_session_html(*server.session);
    std::filesystem::path path;
    Status written;
    if (output) {
        path = *output;
        written = write_file(path, std::move(page));
    } else {
        std::error_code error;
        std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        // The system names no usable temporary folder, so a fixed one stands in.
        if (error) temporary = "/tmp";
        // The name depends only on the first 8 characters of the id, so exporting the same session
        // again replaces its earlier page.
        path = temporary / ("moxel-session-" + server.session->id().substr(0, 8) + ".html");
        // Others can guess this name in the shared folder: the page goes into a fresh private file
        // renamed over it, so a link or file planted there is never written through.
        written = write_private_file_atomically(path, page);
    }
    if (!written)
        return failure(command,
                       "failed to write " + path_text_lossy(path) + ": " + written.error());
    Json answer{{"path", path_text_lossy(path)}};
    // The export still succeeds, but the page lacks these messages; the field is present only when
    // there are some.
    if (const std::size_t unsaved = server.saver.unsaved_count(); unsaved > 0)
        answer["unsavedMessages"] = unsaved;
    return data(command, std::move(answer));
}

// Ties the type a client sends to the function that answers it.
struct CommandEntry {
    std::string_view type;
    Handler handler;
};

// A new command needs a row here to be reachable. The loop takes prompt and abort before
// dispatching, so they have none.
constexpr CommandEntry kCommands[] = {
    {"steer", steer},
    {"follow_up", follow_up},
    {"get_state", get_state},
    {"get_messages", get_messages},
    {"get_last_assistant_text", get_last_assistant_text},
    {"get_available_models", get_available_models},
    {"get_session_stats", get_session_stats},
    {"set_model", set_model},
    {"cycle_model", cycle_model},
    {"set_thinking_level", set_thinking_level},
    {"compact", compact},
    {"new_session", new_session},
    {"fork", fork_session},
    {"set_session_name", set_session_name},
    {"export_html", export_html},
};

}  // namespace

void rpc_switch_model(RpcServer& server, const Model& model, ThinkingLevel level) {
    // Taken before the rebuild at the end, which puts a new agent in the place of the one holding
    // them.
    std::vector<Message> messages = copy_agent_messages(server);
    // The model and level are each kept twice: the configuration feeds the next agent, while the
    // server's own copies feed the handlers' answers.
    server.config.model = model;
    server.model = model;
    server.config.thinking_level = level;
    server.thinking_level = level;
    // The cell is optional.
    if (server.current_model) server.current_model->set(model);
    if (server.session)
        (void)append_entry_in_order(
            server, ModelChangeEntry{server.session->next_entry_base(), model.provider, model.id});
    rebuild_agent_from_context(server, std::move(messages));
}

Json dispatch_rpc_command(RpcServer& server, const RpcCommand& command) {
    // Tested before the lookup, so a refused command has touched nothing and can be sent again.
    if (server.running && rpc_command_needs_idle(command.type))
        return failure(command, "a run is active; retry when idle");
    for (const auto& entry : kCommands)
        if (entry.type == command.type) return entry.handler(server, command);
    return failure(command, "unsupported command");
}

}  // namespace moxel
