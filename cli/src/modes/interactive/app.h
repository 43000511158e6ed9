#pragma once
// The whole state of the interactive mode, and the small operations that other parts of the
// application change it through. Everything here belongs to the UI thread; the only state shared
// with a thread of work is the conversation's agent (behind its lock) and its two message queues.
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
#include "cli/src/modes/interactive/conversation/app_event.h"
#include "cli/src/modes/interactive/conversation/conversation.h"
#include "cli/src/modes/interactive/input/app_actions.h"
#include "cli/src/modes/interactive/model_choice.h"
#include "cli/src/modes/interactive/operations/clipboard_image.h"
#include "cli/src/modes/interactive/operations/clipboard_image_reader.h"
#include "cli/src/modes/interactive/startup_facts.h"
#include "cli/src/modes/interactive/views/transcript.h"
#include "cli/src/modes/interactive/views/view_state.h"
#include "cli/src/modes/setup.h"
#include "platform/src/cancel.h"
#include "platform/src/frame_pace.h"
#include "session/src/session_file.h"
#include "tui/src/theme.h"

namespace moxel {

struct OverlayTasks;
struct SessionEntryTree;

struct InteractiveApp {
    InteractiveApp();
    explicit InteractiveApp(StartupFacts facts);
    InteractiveApp(const InteractiveApp&) = delete;
    InteractiveApp& operator=(const InteractiveApp&) = delete;
    ~InteractiveApp();

    // Set once at start; operations that need nothing else take these alone.
    const StartupFacts facts;

    // The transcript and how it is shown: changed only through its own operations.
    ViewState view;
    // The model, its thinking level and scope, and the agent configuration.
    ModelChoice models;
    Theme theme;
    std::optional<std::string> theme_name;
    Keybindings keybindings;

    // The session, the agent and its queues, what of the agent's messages the session holds, and
    // the work running on them: changed only through its own operations.
    Conversation conversation;
    // The tree /tree built last, used again while the session has not changed since.
    std::shared_ptr<const SessionEntryTree> kept_tree;

    AppEventChannel events;
    // The frames of the main loop: the answers streamed onto the screen are read in step with
    // them.
    std::shared_ptr<FramePace> frame_pace;

    // At most one overflow compaction and retry per prompt.
    bool overflow_retried = false;

    Usage usage_totals;  // summed over every assistant message
    // The usage of the latest assistant message that reported any: what the context holds now.
    std::optional<Usage> context_usage;

    // Pasted clipboard images, removed when the app ends; the reader is dropped first.
    PastedImageFolder pasted_images;
    ClipboardImageReader clipboard_reader;
    // What the overlays keep running: the session picker's reads, the login in the background.
    // Held by its owner's type alone, so what includes this state reaches none of the overlays.
    const std::unique_ptr<OverlayTasks> overlay_tasks;
};

// What the conversation's operations need of the app: its agent configuration, its event channel,
// and the transcript that the last events of stopped work are applied to.
ConversationLinks conversation_links(InteractiveApp& app);

// Shows a failure to save the conversation's messages as an error note, once; the next save tries
// them again.
void report_save_failure(InteractiveApp& app);

// Appends the agent's messages the session has not seen yet. Idle only: takes the agent's lock.
void save_new_messages(InteractiveApp& app);

// The theme of the start-up and of /reload: the named one, or the built-in dark one and the
// loader's message (the one /theme shows) when the named one does not load.
struct AppTheme {
    Theme theme;
    std::optional<std::string> problem;
};
AppTheme load_app_theme(const std::optional<std::string>& name);

// The theme name of the command line and settings: the first --theme, none with --no-themes,
// else the settings' theme.
std::optional<std::string> app_theme_name(const CliArgs& args,
                                          const std::optional<std::string>& setting);

}  // namespace moxel
