#pragma once
// Images of tool results shown inline on terminals that can: the protocol the terminal speaks,
// the image's pixel size read from its header, the cells it takes in the transcript, and the
// lines that place it. A Kitty image is transmitted once under an id; every later paint of its
// row only places it again, so a visible image is not re-sent with every frame.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/modes/interactive/views/transcript.h"
#include "tui/src/images/inline_image.h"

namespace moxel {

// Read from the environment: none inside tmux or screen, Kitty graphics for Kitty, Ghostty and
// WezTerm, iTerm2 inline files for iTerm2.
ImageProtocol choose_image_protocol();

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// From a PNG, JPEG, GIF or WebP header; 800 x 600 when the format is not known or the header is
// cut short. Never 0.
PixelSize image_dimensions(std::string_view bytes);

struct CellSize {
    std::uint32_t cols = 1;
    std::uint32_t rows = 1;
    bool operator==(const CellSize&) const = default;
};

// The cells of a box at most 60 columns wide (two less than the width) that the image fills
// keeping its aspect, scaled up when smaller; a cell taken as 9 x 18 pixels.
CellSize fit_image_cells(std::uint32_t width, std::uint32_t height, std::size_t columns);

// The images the transcript shows and which of them the terminal already holds.
class InlineImages {
  public:
    // The lines that show `image` at `width` for `protocol`: nothing when it cannot be shown
    // inline (no protocol, no data, data not base64). `placement` tells apart the places one
    // image is shown at.
    std::optional<std::vector<std::string>> lines_for(const ToolImageOutput& image,
                                                      ImageProtocol protocol, std::size_t width,
                                                      std::uint32_t placement);

    // Turns the placement of every image that the terminal does not hold yet into its
    // transmission; the lines are the ones about to be painted.
    void transmit_new_images(std::vector<std::string>& lines);

  private:
    std::map<std::string, std::uint32_t> ids_;  // by the image's base64 data
    std::uint32_t next_id_ = 1;
    // The transmission of each placement line whose image was not sent yet.
    std::map<std::string, std::string, std::less<>> pending_;
    std::set<std::uint32_t> sent_;
};

}  // namespace moxel
