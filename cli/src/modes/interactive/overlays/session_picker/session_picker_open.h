#pragma once
// Opening the session picker in the overlay slot, for /resume and --resume.
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/src/modes/interactive/overlays/overlay.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker_reader.h"
#include "platform/src/wake_fd.h"

namespace moxel {

// Fills the slot with the picker of the working folder's sessions, or empties it when there are
// none.
void open_session_picker(OverlaySlot& overlay, const std::filesystem::path& base_dir,
                         const std::filesystem::path& cwd,
                         std::optional<std::filesystem::path> current_path,
                         SessionPickerReader& reader, std::shared_ptr<const WakeFd> wake);

}  // namespace moxel
