#pragma once
// A modal panel drawn in place of the editor (selectors, pickers, dialogs). While one is open it
// receives every key. No kind is built yet; the main loop, the key handling and the frame already
// route through the slot, so the kinds only need to fill it.
#include <optional>

namespace moxel {

struct Overlay {};

using OverlaySlot = std::optional<Overlay>;

}  // namespace moxel
