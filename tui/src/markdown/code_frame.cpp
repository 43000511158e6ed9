/*
 * Draws a box around the lines of a code block and returns it as styled terminal lines. Each line
 * has its tabs expanded and is then cut to the inner width; only after that is each piece
 * coloured, padded and put between the side borders. Colours are closed before the padding and the
 * border, so they do not run into them.
 */
#include "tui/src/markdown/code_frame.h"

#include "tui/src/markdown/styled_chunks.h"
#include "tui/src/sgr.h"
#include "tui/src/tabs.h"

namespace moxel {
namespace {

using sgr::reset;
constexpr std::size_t code_tab_stop = 8;

std::string rule(std::string_view left, std::string_view right, std::size_t length,
                 const Theme& theme) {
    std::string line = theme.fg("border");
    line.append(left);
    for (std::size_t i = 0; i < length; ++i) line += "─";
    line.append(right);
    line.append(reset);
    return line;
}

}  // namespace

std::vector<std::string> render_code_frame(std::vector<std::string> code_lines,
                                           CodeLanguage language, std::size_t width,
                                           const Theme& theme) {
    if (!code_lines.empty() && code_lines.back().empty()) code_lines.pop_back();
    // A row spends four columns on two borders and two spaces, a rule two on its corners: width 80
    // gives 76 columns of code and 78 dashes. The lower bounds keep the unsigned subtraction from
    // wrapping round.
    const std::size_t inner = width > 5 ? width - 4 : 1;
    const std::size_t rule_length = width > 3 ? width - 2 : 1;
    const std::string side = theme.fg("border") + "│" + std::string(reset);
    std::vector<std::string> lines;
    lines.push_back(rule("┌", "┐", rule_length, theme));
    for (const std::string& code_line : code_lines) {
        // TABs go to stops of 8 from the line's start, as a terminal shows the code elsewhere.
        for (const std::string& chunk :
             hard_wrap_styled(expand_tabs_to_stops(code_line, code_tab_stop), inner)) {
            const std::size_t chunk_width = styled_text_width(chunk);
            // A piece can be wider than `inner`, such as a double-width character in one column;
            // it then gets no padding.
            const std::size_t pad = inner > chunk_width ? inner - chunk_width : 0;
            std::string line = side + " ";
            if (language == CodeLanguage::Plain) {
                line.append(theme.fg("mdCodeBlock")).append(chunk).append(reset);
            } else {
                line.append(highlight_code_chunk(chunk, language, theme));
            }
            line.append(reset).append(pad, ' ').append(" ").append(side);
            lines.push_back(std::move(line));
        }
    }
    lines.push_back(rule("└", "┘", rule_length, theme));
    return lines;
}

}  // namespace moxel
