#include "cli/src/modes/interactive/model_cycling.h"

#include <fmt/format.h>

#include <mutex>

namespace moxel {

// The model list and the switch itself are not in the app yet; the keys are bound already.
void cycle_model(InteractiveApp& /*app*/, bool /*forward*/) {}

void open_model_selector(InteractiveApp& /*app*/, OverlaySlot& /*overlay*/) {}

void set_thinking_level(InteractiveApp& app, ThinkingLevel level) {
    if (level == app.thinking_level) return;
    app.thinking_level = level;
    app.agent_config.thinking_level = level;
    if (app.agent) {
        std::lock_guard lock(app.agent->agent_mutex);
        app.agent->agent.config.thinking_level = level;
    }
    const std::string_view name = thinking_level_name(level);
    // A failed append is not worth more than the change itself.
    if (app.session && !app.session_writes_stopped)
        (void)app.session->append_thinking_level_change(name);
    set_notice(app, fmt::format("thinking: {}", name));
}

}  // namespace moxel
