#include "cli/src/modes/rpc_mode.h"

#include <unistd.h>

#include "cli/src/modes/output.h"
#include "cli/src/modes/rpc_wire.h"
#include "cli/src/modes/session_selection.h"
#include "cli/src/modes/setup.h"
#include "config/src/config_dir.h"
#include "platform/src/http_client.h"
#include "platform/src/interrupt.h"
#include "platform/src/utf8.h"
#include "tool-sources/src/packages/resource_dirs.h"

namespace moxel {
int run_rpc_mode(const CliArgs& args) {
    // libcurl's global set-up belongs on the main thread, before the request threads start.
    shared_http_client();
    // Watched from the start: the setup already starts plugins and MCP servers, whose process
    // groups must not outlive us.
    CancelToken terminate;
    InterruptWatch termination_watch(terminate, WatchedSignals::Termination);
    return run_rpc_mode(args, working_folder(), STDIN_FILENO, write_stdout_line, terminate);
}

int run_rpc_mode(const CliArgs& args, const std::filesystem::path& cwd, int input_fd,
                 RpcLineSink out, CancelToken terminate) {
    RpcServer server;
    server.out = std::move(out);
    server.terminate = std::move(terminate);
    server.cwd = cwd;
    server.config_folder = config_dir().value_or(cwd / ".moxel");
    server.prompt_template_dirs = package_resource_dirs(server.config_folder, cwd).prompts;
    for (const auto& path : args.prompt_template) server.prompt_template_dirs.emplace_back(path);
    server.no_prompt_templates = args.no_prompt_templates;

    auto setup = run_setup(args, cwd, &server.terminate);
    if (!setup) {
        server.write(rpc_error_response(nullptr, "init", setup.error()));
        if (const int signal = received_stop_signal()) return 128 + signal;
        return 1;
    }
    server.config = std::move(setup->config);
    server.model = std::move(setup->model);
    server.thinking_level = server.config.thinking_level;
    server.current_model = std::move(setup->current_model);
    server.keys = std::move(setup->keys);

    // The session flags choose as in print mode; one that names no session stops the mode before
    // it serves, as the setup's failure does.
    auto chosen = choose_session(args, server.config_folder, cwd);
    if (!chosen) {
        server.write(rpc_error_response(nullptr, "init", chosen.error()));
        return 1;
    }
    server.session = std::move(*chosen);
    rebuild_agent_from_context(
        server, server.session ? server.session->build_context().messages : std::vector<Message>());
    // A stored session's messages are in its file already.
    server.saver.reset(server.agent->agent.messages.size());

    Json header = Json::object();
    header["type"] = "session";
    header["provider"] = server.model.provider;
    header["model"] = server.model.id;
    header["cwd"] = decode_utf8_lossy(cwd.native());
    header["sessionId"] = server.session ? Json(server.session->id()) : Json(nullptr);
    server.write(header);
    return serve_rpc(server, input_fd);
}

}  // namespace moxel
