#pragma once
// The whole state of the interactive mode, and the small operations that other parts of the
// application change it through. Everything here belongs to the UI thread; the only state shared
// with a turn thread is the agent (behind its lock) and its two message queues.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/src/agent.h"
#include "ai/src/model.h"
#include "ai/src/model_handle.h"
#include "cli/src/args.h"
#include "cli/src/modes/agent_slot.h"
#include "cli/src/modes/interactive/app_actions.h"
#include "cli/src/modes/interactive/app_event.h"
#include "cli/src/modes/interactive/clipboard_image.h"
#include "cli/src/modes/interactive/clipboard_image_reader.h"
#include "cli/src/modes/interactive/login_task.h"
#include "cli/src/modes/interactive/transcript.h"
#include "cli/src/modes/setup.h"
#include "platform/src/cancel.h"
#include "session/src/session_file.h"
#include "tui/src/theme.h"

namespace moxel {

// One turn thread: an agent run, or the overflow compaction and its retry. Dropping it cancels
// the run and joins the thread.
class RunningTurn {
  public:
    RunningTurn(std::uint64_t id, CancelToken cancel, std::jthread task)
        : id(id), cancel(std::move(cancel)), task(std::move(task)) {}
    RunningTurn(const RunningTurn&) = delete;
    RunningTurn& operator=(const RunningTurn&) = delete;
    ~RunningTurn() {
        cancel.cancel();
        if (task.joinable()) task.join();
    }

    std::uint64_t id = 0;
    CancelToken cancel;
    std::jthread task;
};

// A catalog model with the thinking level its pattern asked for, for model cycling.
struct ScopedModel {
    Model model;
    std::optional<ThinkingLevel> thinking_level;
};

struct InteractiveApp {
    Transcript transcript;
    AgentConfig agent_config;  // every new agent is built from a copy
    Model model;
    ModelHandle shared_model;  // the cell the read tool consults
    ThinkingLevel thinking_level = ThinkingLevel::Off;
    Theme theme;
    std::optional<std::string> theme_name;
    std::vector<ScopedModel> scoped_models;
    Keybindings keybindings;

    std::optional<SessionFile> session;
    // Set by the first failed append: later appends would name a parent the file lacks.
    bool session_writes_stopped = false;
    // How many of the agent's messages the session already holds.
    std::size_t persisted_count = 0;

    std::optional<std::string> notice;  // the latest one-line outcome; cleared by every key

    std::shared_ptr<AgentSlot> agent;
    MessageQueueHandle steering_queue;
    MessageQueueHandle follow_up_queue;
    AppEventChannel events;

    std::optional<RunningTurn> running_turn;
    std::uint64_t last_turn_id = 0;
    // At most one overflow compaction and retry per prompt.
    bool overflow_retried = false;
    // The assistant message of the running turn that its abort cut short; the agent leaves it
    // out of its context, the session still records where the run stopped.
    std::optional<AssistantMessage> cut_short;

    Usage usage_totals;  // summed over every assistant message
    // The usage of the latest assistant message that reported any: what the context holds now.
    std::optional<Usage> context_usage;

    std::uint64_t scroll = 0;  // transcript lines scrolled up from the bottom
    bool follow_output = true;
    std::uint64_t spinner_tick = 0;
    bool tools_expanded = false;
    bool thinking_collapsed = false;

    // Start-up facts that the operations need again.
    std::filesystem::path cwd;
    std::filesystem::path config_folder;
    ApiKeyResolver keys;  // compaction asks with the same keys as the requests
    std::vector<std::filesystem::path> prompt_template_dirs;  // beyond the default folders
    bool no_prompt_templates = false;
    // --session-dir: the base folder of session files instead of the configuration folder.
    std::optional<std::filesystem::path> session_dir;
    bool no_session = false;  // --no-session: new sessions are not recorded either

    // Pasted clipboard images, removed when the app ends; the reader is dropped first.
    PastedImageFolder pasted_images;
    ClipboardImageReader clipboard_reader;
    LoginTasks logins;  // the login running in the background, and its events
};

// Makes `slot` the app's agent, with its two queues.
void install_agent(InteractiveApp& app, std::shared_ptr<AgentSlot> slot);

void set_notice(InteractiveApp& app, std::string text);
void add_note(InteractiveApp& app, EntryKind kind, std::string text);

// Whether an append to the session succeeded; the first failure is shown as an error note and
// stops every later append (they would name a parent that the file lacks).
bool record_session_append(InteractiveApp& app, const Result<std::string>& appended);

// Appends the agent's messages the session has not seen yet. Idle only: takes the agent's lock.
void save_new_messages(InteractiveApp& app);

// The named theme, or the built-in dark one when it does not load.
Theme load_app_theme(const std::optional<std::string>& name);

// The theme name of the command line and settings: the first --theme, none with --no-themes,
// else the settings' theme.
std::optional<std::string> app_theme_name(const CliArgs& args,
                                          const std::optional<std::string>& setting);

}  // namespace moxel
