#pragma once
// The system clipboard through its command-line programs (wl-copy and wl-paste on Wayland, xclip
// on X11). Each program runs in a process group of its own under a time limit: a hung clipboard
// owner must not freeze the app, so on expiry the whole group is killed and the run counts as
// failed. Failures are results, never printed: a missing program is a failed one.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/cancel.h"

namespace moxel {

inline constexpr std::chrono::milliseconds clipboard_time_limit{5000};

// The program's standard output when it exits with 0 (possibly empty); its input is empty and
// its errors are discarded. A cancel of `cancel` ends it early, as the limit does.
std::optional<std::string> run_capture(std::string_view program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit = clipboard_time_limit,
                                       const CancelToken* cancel = nullptr);

// Feeds `bytes` to the program's standard input (its output and errors are discarded); true
// when it exits with 0.
bool pipe_to_command(std::string_view program, const std::vector<std::string>& args,
                     std::string_view bytes,
                     std::chrono::milliseconds limit = clipboard_time_limit);

// A MIME type without its parameters: the text before the first ";", trimmed.
std::string_view mime_base(std::string_view text);

// The image type to ask for from a clipboard's listing of offered types (one per line): PNG,
// JPEG, WebP or GIF in that order of preference, else the first other image type. The chosen
// line is returned as listed, parameters included.
std::optional<std::string> pick_image_mime(std::string_view listing);

// Puts the text on the clipboard with wl-copy, else with xclip; false when neither worked.
bool copy_to_clipboard(std::string_view text);

}  // namespace moxel
