#include "cli/src/modes/interactive/interactive_mode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "cli/src/logging.h"
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/frame.h"
#include "cli/src/modes/interactive/main_loop.h"
#include "cli/src/modes/interactive/operations/background_work.h"
#include "cli/src/modes/interactive/operations/model_operations.h"
#include "cli/src/modes/interactive/operations/session_operations.h"
#include "cli/src/modes/interactive/terminal_session.h"
#include "cli/src/modes/interactive/terminal_signals.h"
#include "cli/src/modes/output.h"
#include "cli/src/modes/prompt_input.h"
#include "cli/src/modes/session_saver.h"
#include "cli/src/modes/session_selection.h"
#include "cli/src/modes/setup.h"
#include "compaction/src/compaction.h"
#include "config/src/config_dir.h"
#include "platform/src/free_memory.h"
#include "platform/src/home_dir.h"
#include "platform/src/http_client.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

constexpr std::size_t min_columns = 40;
constexpr std::size_t min_rows = 6;

void say(const std::string& text) { std::fputs(fmt::format("moxel: {}\n", text).c_str(), stderr); }

// The conversation of the session that was opened, shown and handed to the agent. One that no
// longer fits the model's window is compacted as work of the conversation: the screen is live
// (and ctrl+c stops it) while the summary is made.
void open_conversation(InteractiveApp& app, std::optional<SessionFile> session,
                       const CompactionSettings& settings) {
    std::optional<AutoCompactionPlan> planned;
    if (session) planned = plan_auto_compaction(*session, app.models.model(), settings);
    app.conversation.switch_to(conversation_links(app), std::move(session));
    show_conversation_messages(app);
    if (planned) start_opening_compaction(app, std::move(*planned));
    // Loading a long session leaves freed memory behind (each line's parse): given back rather
    // than held for the whole run.
    return_free_memory();
}

// The transcript that showed a failed save is gone with the frame: the shell is told what the
// session file lacks.
void report_unsaved_on_exit(const Conversation& conversation) {
    const std::size_t unsaved = conversation.unsaved_count();
    if (unsaved == 0 || !conversation.session()) return;
    say(fmt::format("{} ({})", messages_not_saved_text(unsaved, conversation.session()->path()),
                    conversation.last_save_error()));
}

// The screen shows the answers as they stream: their requests read in step with its frames.
AgentConfig paced_agent_config(AgentConfig config, std::shared_ptr<const FramePace> pace) {
    StreamFn inner = std::move(config.stream_fn);
    if (!inner) inner = default_stream_fn;
    config.stream_fn = [inner = std::move(inner), pace = std::move(pace)](
                           Model model, StreamContext context, StreamOptions options) {
        options.frame_pace = pace;
        return inner(std::move(model), std::move(context), std::move(options));
    };
    return config;
}

}  // namespace

int run_interactive_mode(const CliArgs& args) {
    map_large_blocks_apart();
    // libcurl's global set-up belongs on the main thread, before the request threads start.
    shared_http_client();
    const std::filesystem::path cwd = working_folder();
    auto setup = run_setup(args, cwd);
    if (!setup) {
        say(setup.error());
        return 1;
    }
    const TerminalFds fds{STDIN_FILENO, STDOUT_FILENO};
    const TerminalSize size = read_terminal_size(fds.output).value_or(TerminalSize{0, 0});
    if (size.columns < min_columns || size.rows < min_rows) {
        say(fmt::format("terminal too small ({}x{}); need at least {}x{}", size.columns, size.rows,
                        min_columns, min_rows));
        return 1;
    }
    const std::filesystem::path config_folder = config_dir().value_or(cwd / ".moxel");
    // A session the user named that is not there or cannot be opened ends the run here, as in
    // print mode; a search that finds several sessions is shown in the app instead.
    // With --resume the user picks the session in the picker; until then the run is a new one.
    CliArgs session_args = args;
    session_args.resume = false;
    auto chosen = choose_interactive_session(session_args, config_folder, cwd);
    if (!chosen) {
        say(chosen.error());
        return 1;
    }
    auto channel = make_app_event_channel();
    if (!channel) {
        say(channel.error());
        return 1;
    }

    StartupFacts facts;
    facts.cwd = cwd;
    facts.config_folder = config_folder;
    facts.keys = setup->keys;
    facts.prompt_template_dirs = prompt_template_paths(args, cwd, config_folder);
    facts.no_prompt_templates = args.no_prompt_templates;
    if (args.session_dir) facts.session_dir = *args.session_dir;
    facts.no_session = args.no_session;
    InteractiveApp app(std::move(facts));
    app.events = std::move(*channel);
    app.frame_pace = make_frame_pace();
    app.models = ModelChoice(paced_agent_config(std::move(setup->config), app.frame_pace),
                             setup->model, setup->current_model);
    app.theme_name = app_theme_name(args, setup->settings.theme);
    AppTheme theme = load_app_theme(app.theme_name);
    app.theme = std::move(theme.theme);
    // Said before the app takes the terminal, so the line stays above its frame.
    if (theme.problem) say(outside_text_for(STDERR_FILENO, *theme.problem));
    LoadedKeybindings keybindings = load_app_keybindings(config_folder);
    app.keybindings = std::move(keybindings.bindings);
    if (keybindings.warning) app.view.set_notice(*keybindings.warning);
    app.models.set_scoped_models(build_model_scope(args.models));
    open_conversation(app, std::move(chosen->session), setup->settings.compaction);
    if (chosen->note) app.view.add_note(EntryKind::Error, *chosen->note);

    LoopSettings settings;
    settings.fds = fds;
    settings.cwd_display = display_cwd(decode_utf8_lossy(cwd.native()),
                                       decode_utf8_lossy(home_dir().value_or("").native()));
    auto [prompt, skipped_files] = assemble_prompt(args, cwd, config_folder);
    // Said before the app takes the terminal, so the lines stay above its frame.
    for (const std::string& line : skipped_files) say(outside_text_for(STDERR_FILENO, line));
    if (!trim_unicode_space(prompt).empty()) settings.initial_prompt = std::move(prompt);
    settings.open_session_picker = args.resume;

    install_crash_restore();
    auto signals = LoopSignals::install();
    if (!signals) {
        say("failed to enter raw mode: " + signals.error());
        return 1;
    }
    // From here until the terminal is the shell's again, a log line on stderr would break the
    // frame.
    std::optional<LogFileRedirect> log_to_file;
    log_to_file.emplace(config_folder / interactive_log_file_name);
    if (auto entered = setup_terminal(fds); !entered) {
        log_to_file.reset();
        say("failed to enter raw mode: " + entered.error());
        return 1;
    }
    Renderer renderer;
    const int code = run_interactive(app, settings, renderer, *signals);
    // Every way out has stopped the work: a last try at what the file lacks.
    (void)app.conversation.save_new_messages();
    restore_terminal(renderer.finish());
    report_unsaved_on_exit(app.conversation);
    return code;
}

}  // namespace moxel
