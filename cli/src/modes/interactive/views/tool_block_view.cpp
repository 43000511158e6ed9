/*
 * Draws one tool call as terminal rows. render_tool_block makes the header, picks a body by the
 * kind of result and paints the text rows with one background. Output and diff bodies take the
 * same path: lines are cut to a limit, made displayable and wrapped behind a bar, and a hint
 * follows when some stay hidden. The InlineImages passed in is the only argument a call may
 * change.
 */
#include "cli/src/modes/interactive/views/tool_block_view.h"

#include <algorithm>
#include <cstring>

#include "cli/src/modes/interactive/views/outside_text.h"
#include "cli/src/modes/interactive/views/text_lines.h"
#include "cli/src/modes/interactive/views/transcript_view.h"
#include "tui/src/ansi.h"
#include "tui/src/sgr.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

using sgr::bold;
using sgr::dim;
using sgr::italic;
using sgr::reset;

using sgr::str;

std::string bar_prefix(const Theme& theme) {
    // The reset ends the border colour, so the text after the bar needs its own colour opened
    // again.
    return "  " + theme.fg("border") + "\u2502" + str(reset) + " ";
}

// The bar takes four columns: width 80 leaves 76. Widths up to 4 give 1 instead of letting the
// unsigned subtraction wrap around.
std::size_t body_wrap_width(std::size_t width) { return width > 4 ? width - 4 : 1; }

// Each piece of `line` wrapped behind the bar, in `color`.
void add_body_line(std::vector<std::string>& out, std::string_view line, const std::string& color,
                   std::size_t width, const Theme& theme) {
    const std::string bar = bar_prefix(theme);
    // Each wrapped piece becomes a row of its own, so each opens the colour and resets it again.
    for (auto& piece : wrap_styled_text(line, body_wrap_width(width))) {
        std::string text = bar + color;
        text.append(piece).append(str(reset));
        // At widths of 4 or less the bar plus a one-column piece is wider than the row, so the
        // result is still cut to `width`.
        out.push_back(fit_to_width(text, width));
    }
}

std::string image_marker_line(const ToolImageOutput& image, std::size_t width, const Theme& theme) {
    // With the type "image/png" the marker reads "[image · image/png]"; the type and the text are
    // both made displayable first, as they come from the tool.
    const std::string label = image.mime_type ? display_safe_text(*image.mime_type) : "image";
    std::string line = bar_prefix(theme) + theme.fg("info") + str(bold) + "[image \u00b7 " + label +
                       "]" + str(reset);
    if (!image.text.empty())
        line += "  " + theme.fg("muted") + display_safe_text(image.text) + str(reset);
    return fit_to_width(line, width);
}

// Line feeds in `text`, eight bytes at a time: outputs run to megabytes, and every update of a
// running tool counts them again.
std::size_t count_line_feeds(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        // Byte order does not matter here, because matches are only counted and their positions
        // are not used.
        const std::uint64_t x = word ^ (ones * '\n');  // zero bytes where the line feeds were
        // Adding 0x7F to the low seven bits sets a byte's top bit unless those bits are all zero,
        // and no sum carries into the next byte (0x7F + 0x7F = 0xFE). A line feed gives x = 0x00,
        // then 0x7F, inverted 0x80; an 'a' gives x = 0x6B, then 0xFF, inverted 0x00.
        const std::uint64_t zero_bytes = ~(((x & low7) + low7) | x | low7);
        // One 0x80 bit per line feed; shifted to ones and summed by the multiplication.
        count += static_cast<std::size_t>(((zero_bytes >> 7) * ones) >> 56);
    }
    // The last zero to seven bytes do not fill a word and are compared singly.
    for (; at < text.size(); ++at) count += text[at] == '\n' ? 1 : 0;
    return count;
}

// The output's first `limit` lines prepared (all when there is no limit) and how many lines it
// has. Preparing keeps every line feed, so the prepared lines are those of the raw text; the
// lines past the limit are only counted.
struct OutputLines {
    std::vector<std::string> shown;
    std::size_t total = 0;
};

OutputLines output_lines(std::string_view raw, std::optional<std::size_t> limit) {
    OutputLines lines;
    if (raw.empty()) return lines;
    // A text of n bytes has at most n + 1 lines, so without a limit the loop ends at its break. A
    // limit must be at least 1, because front() is read below.
    const std::size_t most = limit.value_or(raw.size() + 1);
    for (std::size_t at = 0; lines.shown.size() < most;) {
        const std::size_t end = raw.find('\n', at);
        // On the last line `end` is npos; `end - at` is then still at least the remaining length,
        // and substr stops at the end of the text.
        lines.shown.push_back(prepare_tool_output(raw.substr(at, end - at)));
        if (end == std::string_view::npos) break;
        at = end + 1;  // a text ending in a line feed has an empty last line
    }
    // The whole text is counted, not just the part past the limit, so the total is right wherever
    // the loop stopped.
    const std::size_t feeds = count_line_feeds(raw);
    // Only dropped characters on one line leave an empty text, which has no lines.
    if (feeds == 0 && lines.shown.front().empty()) lines.shown.clear();
    // "a\nb\n" has two feeds and three lines, the last one empty. Without a feed the total is 1,
    // or 0 when preparing left nothing.
    lines.total = feeds == 0 ? lines.shown.size() : feeds + 1;
    return lines;
}

}  // namespace

std::string_view diff_line_token(std::string_view line) {
    // The three-character markers are tested first: "--- a/x" would otherwise match the single '-'
    // and be coloured as removed.
    if (line.starts_with('@') || line.starts_with("---") || line.starts_with("+++"))
        return "diffHeader";
    if (line.starts_with('-')) return "diffRemoved";
    if (line.starts_with('+')) return "diffAdded";
    return "diffContext";
}

std::string more_lines_hint(std::size_t hidden, std::size_t width, const Theme& theme,
                            std::string_view expand_key) {
    // An empty key leaves out the parentheses too, so the hint ends after "more lines".
    std::string key = expand_key.empty() ? "" : " (" + display_safe_text(expand_key) + ")";
    return fit_to_width(bar_prefix(theme) + theme.fg("muted") + str(dim) + "\u2026 " +
                            std::to_string(hidden) + " more lines" + key + str(reset),
                        width);
}

std::vector<std::string> render_output_lines(std::string_view output, bool is_error,
                                             bool tools_expanded, std::size_t width,
                                             const Theme& theme, std::string_view expand_key) {
    const OutputLines lines =
        output_lines(output, tools_expanded ? std::nullopt : std::optional(collapsed_output_lines));
    const std::string color = is_error ? theme.fg("error") : theme.fg("muted");
    std::vector<std::string> out;
    for (const auto& line : lines.shown) add_body_line(out, line, color, width, theme);
    // Hidden lines are lines of the output, not wrapped rows: ten lines collapsed to six give "4
    // more lines", however many rows the six fill.
    if (lines.total > lines.shown.size())
        out.push_back(more_lines_hint(lines.total - lines.shown.size(), width, theme, expand_key));
    return out;
}

std::vector<std::string> render_diff_lines(std::string_view diff, bool tools_expanded,
                                           std::size_t width, const Theme& theme,
                                           std::string_view expand_key) {
    const std::vector<std::string_view> lines = text_lines(diff);
    // A diff that ends in a line feed has an empty last line, which counts towards the limit as
    // well.
    const std::size_t shown =
        tools_expanded ? lines.size() : std::min(lines.size(), collapsed_diff_lines);
    std::vector<std::string> out;
    // The colour is chosen from the raw line, whose first characters mark its kind; only the drawn
    // copy is made displayable.
    for (std::size_t i = 0; i < shown; ++i)
        add_body_line(out, display_safe_text(lines[i]), theme.fg(diff_line_token(lines[i])), width,
                      theme);
    if (shown < lines.size())
        out.push_back(more_lines_hint(lines.size() - shown, width, theme, expand_key));
    return out;
}

std::string tool_header_line(const ToolBlock& tool, std::size_t width, const Theme& theme) {
    std::string line =
        theme.fg("toolTitle") + str(bold) + display_safe_text(tool.name) + str(reset);
    if (!tool.summary.empty())
        line += " " + theme.fg("accent") + display_safe_text(tool.summary) + str(reset);
    return fit_to_width(line, width);
}

std::vector<std::string> render_tool_block(const std::optional<ToolBlock>& entry_tool,
                                           bool tools_expanded, std::size_t width,
                                           const Theme& theme, InlineImages& images,
                                           std::uint32_t placement, std::string_view expand_key) {
    // An entry without a tool is drawn as a default block: empty name, no result, so the pending
    // colour and "running…". It is static and const, so the reference below can bind to it in any
    // call.
    static const ToolBlock no_tool;
    const ToolBlock& tool = entry_tool ? *entry_tool : no_tool;
    // A missing result is tested before is_error, so a block without output is drawn as pending
    // whatever its error flag says.
    const std::string background = !tool.result    ? theme.bg("toolPendingBg")
                                   : tool.is_error ? theme.bg("toolErrorBg")
                                                   : theme.bg("toolSuccessBg");
    std::vector<std::string> lines{tool_header_line(tool, width, theme)};
    std::vector<std::string> unpainted;  // image lines keep the terminal's own background
    if (!tool.result) {
        lines.push_back(fit_to_width(
            "  " + theme.fg("muted") + str(italic) + "running\u2026" + str(reset), width));
    } else if (const auto* text = std::get_if<ToolTextOutput>(&*tool.result)) {
        auto body = render_output_lines(text->text, tool.is_error, tools_expanded, width, theme,
                                        expand_key);
        lines.insert(lines.end(), body.begin(), body.end());
    } else if (const auto* diff = std::get_if<ToolDiffOutput>(&*tool.result)) {
        auto body = render_diff_lines(diff->diff, tools_expanded, width, theme, expand_key);
        lines.insert(lines.end(), body.begin(), body.end());
    } else if (const auto* image = std::get_if<ToolImageOutput>(&*tool.result)) {
        // When lines_for gives no lines, the text marker stands in for the image and is painted
        // like the other rows.
        if (auto shown = images.lines_for(*image, choose_image_protocol(), width, placement))
            unpainted = std::move(*shown);
        else
            lines.push_back(image_marker_line(*image, width, theme));
    }
    // pad_with_background opens the background again after each reset inside a row; the many
    // resets above would otherwise end it partway. The image rows must be appended after this
    // loop, or they would be padded and cut as text.
    for (auto& line : lines) line = pad_with_background(background, line, width);
    lines.insert(lines.end(), std::make_move_iterator(unpainted.begin()),
                 std::make_move_iterator(unpainted.end()));
    return lines;
}

}  // namespace moxel
