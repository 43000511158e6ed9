#pragma once
// A read-only text panel (help, changelog, hotkeys, settings) that scrolls by lines.
#include <cstdint>
#include <string>

namespace moxel {

struct InfoPanelState {
    std::string title;
    std::string text;          // lines separated by line feeds
    std::uint16_t scroll = 0;  // saturates at both ends; the renderer clamps it to the text

    InfoPanelState(std::string title, std::string text)
        : title(std::move(title)), text(std::move(text)) {}
};

}  // namespace moxel
