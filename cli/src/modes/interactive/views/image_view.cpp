/*
 * Turns a tool result's base64 image into transcript lines that draw it in the terminal. lines_for
 * decodes the data, takes the pixel size from the header bytes, fits it to a cell box and builds
 * either an iTerm2 line holding the whole image or a short Kitty placement line. For Kitty the
 * full transmission waits in pending_ under the exact text of its placement line.
 * transmit_new_images must therefore run afterwards, on the lines about to be painted, to swap it
 * in and record the id in sent_.
 */
#include "cli/src/modes/interactive/views/image_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/src/base64.h"
#include "tui/src/images/terminal_env.h"
#include "tui/src/render.h"

namespace moxel {
namespace {

constexpr PixelSize unknown_size{800, 600};
constexpr double cell_width = 9;
constexpr double cell_height = 18;
constexpr std::size_t widest_image = 60;
constexpr std::string_view placement_start = "\x1b_Ga=p,";

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

std::string lowered_env(std::string_view name) {
    return ascii_lowercase_copy(env_var_string(name).value_or(""));
}

// The unsigned cast keeps bytes above 0x7F from turning negative and filling the high bits when
// shifted. There is no bounds check: callers test the size first.
std::uint32_t byte_at(std::string_view b, std::size_t i) {
    return static_cast<unsigned char>(b[i]);
}
std::uint32_t be16(std::string_view b, std::size_t i) {
    return byte_at(b, i) << 8 | byte_at(b, i + 1);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
    return byte_at(b, i + 1) << 8 | byte_at(b, i);
}
std::uint32_t le24(std::string_view b, std::size_t i) {
    return le16(b, i) | byte_at(b, i + 2) << 16;
}
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i + 2) << 16 | le16(b, i); }

// The size in the first start-of-frame segment; nothing when the scan finds none.
std::optional<PixelSize> jpeg_size(std::string_view b) {
    // Starts behind the two-byte start marker. The loop condition covers the furthest read below,
    // offset + 8.
    std::size_t offset = 2;
    while (offset + 9 < b.size()) {
        if (byte_at(b, offset) != 0xFF) {
            ++offset;
            continue;
        }
        const std::uint32_t marker = byte_at(b, offset + 1);
        // C4, C8 and CC lie in this range but are not frame headers. The frame stores height
        // before width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return PixelSize{be16(b, offset + 7), be16(b, offset + 5)};
        if (offset + 4 > b.size()) return std::nullopt;
        const std::uint32_t length = be16(b, offset + 2);
        if (length < 2) return std::nullopt;
        // The length counts its own two bytes but not the two of the marker: a segment at 2 with
        // length 16 is followed by one at 20.
        offset += length + 2;
    }
    return std::nullopt;
}

PixelSize header_size(std::string_view b) {
    if (b.size() < 2) return unknown_size;
    if (b.size() >= 24 && b.starts_with("\x89PNG\r\n\x1a\n")) return {be32(b, 16), be32(b, 20)};
    if (b.starts_with("\xFF\xD8"))
        if (auto size = jpeg_size(b)) return *size;
    if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a")))
        return {le16(b, 6), le16(b, 8)};
    if (b.size() >= 30 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP" &&
        b.substr(12, 3) == "VP8") {
        // The fourth character of the chunk name picks the layout. Lossy sizes are 14 bits, with
        // scaling bits above them masked off; the other two store size minus one. For 'L', v = 99
        // + (49 << 14) gives 100 x 50.
        switch (b[15]) {
            case ' ':
                return {le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
            case 'X':
                return {1 + le24(b, 24), 1 + le24(b, 27)};
            case 'L': {
                const std::uint32_t v = le32(b, 21);
                return {1 + (v & 0x3FFF), 1 + ((v >> 14) & 0x3FFF)};
            }
            default:
                return unknown_size;
        }
    }
    return unknown_size;
}

// The result is both what gets painted and the key of pending_, so equal arguments must give equal
// text. It has to begin with placement_start for placed_id to recognise it. C=1 leaves the cursor
// where it is and q=2 silences the terminal's replies.
std::string placement_line(std::uint32_t id, std::uint32_t placement, CellSize cells) {
    return fmt::format("\x1b_Ga=p,i={},p={},c={},r={},C=1,q=2\x1b\\", id, placement, cells.cols,
                       cells.rows);
}

// The image id of a placement line.
std::optional<std::uint32_t> placed_id(std::string_view line) {
    if (!line.starts_with(placement_start)) return std::nullopt;
    line.remove_prefix(placement_start.size());
    if (!line.starts_with("i=")) return std::nullopt;
    std::uint32_t id = 0;
    for (std::size_t i = 2; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        id = id * 10 + static_cast<std::uint32_t>(line[i] - '0');
    return id;
}

}  // namespace

ImageProtocol choose_image_protocol() {
    const std::string term = lowered_env("TERM");
    const std::string program = lowered_env("TERM_PROGRAM");
    // Tested first because a shell inside tmux can inherit variables such as KITTY_WINDOW_ID from
    // the terminal around it.
    if (is_set("TMUX") || term.starts_with("tmux") || term.starts_with("screen"))
        return ImageProtocol::None;
    if (is_set("KITTY_WINDOW_ID") || program == "kitty" || program == "ghostty")
        return ImageProtocol::Kitty;
    if (contains_ghostty(term) || is_set("GHOSTTY_RESOURCES_DIR") || is_set("WEZTERM_PANE") ||
        program == "wezterm")
        return ImageProtocol::Kitty;
    if (is_set("ITERM_SESSION_ID") || program == "iterm.app") return ImageProtocol::ITerm2;
    return ImageProtocol::None;
}

PixelSize image_dimensions(std::string_view bytes) {
    PixelSize size = header_size(bytes);
    size.width = std::max<std::uint32_t>(size.width, 1);
    size.height = std::max<std::uint32_t>(size.height, 1);
    return size;
}

CellSize fit_image_cells(std::uint32_t width, std::uint32_t height, std::size_t columns) {
    // The test for fewer than 3 columns also keeps the unsigned subtraction from wrapping.
    const double max_cols =
        columns < 3 ? 1 : static_cast<double>(std::min(columns - 2, widest_image));
    const double max_rows = std::max(1.0, std::ceil(cell_width * max_cols / cell_height));
    const double w = std::max<std::uint32_t>(width, 1);
    const double h = std::max<std::uint32_t>(height, 1);
    // The smaller ratio keeps both sides in the box. For 800 x 600 at 80 columns the box is 60 x
    // 30 cells, or 540 x 540 pixels; the scale is min(0.675, 0.9), giving 60 columns and ceil(405
    // / 18) = 23 rows. The clamps below also absorb a ceil pushed one too high by rounding.
    const double scale = std::min(cell_width * max_cols / w, cell_height * max_rows / h);
    const double cols = std::clamp(std::ceil(w * scale / cell_width), 1.0, max_cols);
    const double rows = std::clamp(std::ceil(h * scale / cell_height), 1.0, max_rows);
    return {static_cast<std::uint32_t>(cols), static_cast<std::uint32_t>(rows)};
}

std::optional<std::vector<std::string>> InlineImages::lines_for(const ToolImageOutput& image,
                                                                ImageProtocol protocol,
                                                                std::size_t width,
                                                                std::uint32_t placement) {
    if (protocol == ImageProtocol::None || !image.data) return std::nullopt;
    std::optional<std::string> bytes = base64_decode(*image.data);
    if (!bytes) return std::nullopt;
    const PixelSize pixels = image_dimensions(*bytes);
    const CellSize cells = fit_image_cells(pixels.width, pixels.height, width);
    InlineImage inline_image{std::move(*bytes), pixels.width, pixels.height,
                             InlineImageFormat::Png};
    std::vector<std::string> lines;
    if (protocol == ImageProtocol::ITerm2) {
        // Blank lines reserve the upper rows and the last line moves back up before drawing, so 23
        // rows give 22 blanks and a move of 22. The row count is at least 1, so this cannot wrap.
        lines.resize(cells.rows - 1);
        lines.push_back(
            cursor_up_seq(cells.rows - 1) +
            encode_inline_image(inline_image, protocol,
                                KittyOptions{cells.cols, cells.rows, std::nullopt, true}));
        return lines;
    }
    // Keyed by the data, so the same image shown at several places or widths shares one id and
    // needs one transmission.
    auto [found, added] = ids_.try_emplace(*image.data, next_id_);
    if (added) ++next_id_;
    const std::uint32_t id = found->second;
    std::string place = placement_line(id, placement, cells);
    // The key includes placement and size, so a resize before the first paint adds another entry
    // for the same id.
    if (!sent_.contains(id) && !pending_.contains(place))
        pending_.emplace(
            place, encode_inline_image(inline_image, protocol,
                                       KittyOptions{cells.cols, cells.rows, id, false, placement}));
    lines.push_back(std::move(place));
    lines.resize(cells.rows);
    return lines;
}

// Lines that are not painted keep their transmission waiting. When one image appears twice in
// `lines`, the first match transmits it and the second, finding its id in sent_, stays a plain
// placement.
void InlineImages::transmit_new_images(std::vector<std::string>& lines) {
    if (ids_.empty()) return;
    for (std::string& line : lines) {
        const std::optional<std::uint32_t> id = placed_id(line);
        if (!id) continue;
        const auto pending = pending_.find(line);
        if (sent_.contains(*id)) {
            // The image went out through another placement, so this encoded copy is no longer
            // needed.
            if (pending != pending_.end()) pending_.erase(pending);
            continue;
        }
        // Without a matching entry the line stays as it is and the id is not marked as sent.
        if (pending == pending_.end()) continue;
        line = std::move(pending->second);
        pending_.erase(pending);
        sent_.insert(*id);
    }
}

}  // namespace moxel
