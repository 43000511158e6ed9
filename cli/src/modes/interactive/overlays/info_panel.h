#pragma once
// A read-only text panel (help, changelog, hotkeys, settings) that scrolls by lines.
#include <cstdint>
#include <string>

namespace moxel {

struct InfoPanelState {
    std::string title;
    std::string text;  // lines separated by line feeds
    // Lines scrolled past: from 0 to where the text's last line is the last shown, at the
    // terminal's width.
    std::uint16_t scroll = 0;

    InfoPanelState(std::string title, std::string text)
        : title(std::move(title)), text(std::move(text)) {}
};

}  // namespace moxel
