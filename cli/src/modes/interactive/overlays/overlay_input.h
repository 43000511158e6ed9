#pragma once
// Keys and pastes while an overlay is open: each kind has its own handler. A handler closes its
// overlay by emptying the slot, and must not touch its state after that.
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/key_targets.h"
#include "tui/src/keybindings.h"

namespace moxel {

// The slot must hold an overlay.
void handle_overlay_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                        const std::optional<std::string>& text);
// Pasted text goes to the open overlay's text field, if it has one; never to the hidden editor.
void handle_overlay_paste(InteractiveApp& app, KeyTargets& targets, std::string_view text);

// One handler of each kind; each finds its own state in `targets.overlay`.
void handle_selector_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                         const std::optional<std::string>& text);
void handle_info_panel_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key);
void handle_session_picker_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                               const std::optional<std::string>& text);
void handle_scoped_models_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                              const std::optional<std::string>& text);
void handle_session_tree_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                             const std::optional<std::string>& text);
void handle_login_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                      const std::optional<std::string>& text);
void handle_logout_picker_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key);

// The loop's step for the session picker's reads (when the picker is open): their answers go in,
// and an Enter that came while they were read resumes the session chosen now. True when the
// screen changed.
bool update_open_session_picker(InteractiveApp& app, KeyTargets& targets);

void paste_into_selector(KeyTargets& targets, std::string_view text);
void paste_into_session_picker(KeyTargets& targets, std::string_view text);
void paste_into_scoped_models(KeyTargets& targets, std::string_view text);
void paste_into_session_tree(KeyTargets& targets, std::string_view text);
void paste_into_login(KeyTargets& targets, std::string_view text);

}  // namespace moxel
