#pragma once
// What one key press means: it goes to the open overlay, the completion popup, an application
// action found through the keybindings, the submit path or the editor, in that order. Keys are
// named by action id, so keybindings.json can move them.
#include <optional>
#include <string>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/key_targets.h"
#include "tui/src/keybindings.h"

namespace moxel {

struct KeyOutcome {
    enum class Kind { Continue, Quit, OpenExternalEditor, Suspend };
    Kind kind = Kind::Continue;
    int exit_code = 0;  // Quit
};

// `text` is the typed character as typed, when the key typed one.
KeyOutcome handle_key(InteractiveApp& app, KeyTargets targets, const KeyPress& key,
                      const std::optional<std::string>& text);

// Once the clipboard read that the paste-image key started has ended: the image is saved and
// its path inserted into the editor; nothing happens when the clipboard held no image.
void finish_clipboard_paste(InteractiveApp& app, KeyTargets targets);

}  // namespace moxel
