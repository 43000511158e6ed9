/*
 * Puts a new session picker into the overlay slot. The slot is emptied when make_session_picker
 * finds no session for the folder, so an overlay that was open before is gone in either case.
 */
#include "cli/src/modes/interactive/overlays/session_picker/session_picker_open.h"

#include <utility>

#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"

namespace moxel {

void open_session_picker(OverlaySlot& overlay, const std::filesystem::path& base_dir,
                         const std::filesystem::path& cwd,
                         std::optional<std::filesystem::path> current_path,
                         SessionPickerReader& reader, std::shared_ptr<const WakeFd> wake) {
    auto picker =
        make_session_picker(base_dir, cwd, std::move(current_path), reader, std::move(wake));
    if (picker) {
        overlay.emplace(std::move(*picker));
    } else {
        overlay.reset();
    }
}

}  // namespace moxel
