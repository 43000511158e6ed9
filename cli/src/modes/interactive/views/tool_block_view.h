#pragma once
// A tool call in the transcript: a header with the tool's name and argument summary, then its
// output (limited to a few lines until the user expands tool output), an edit's diff coloured
// line by line, or an inline image; the whole block on a background that tells running, done
// and failed apart.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/modes/interactive/views/image_view.h"
#include "cli/src/modes/interactive/views/transcript.h"
#include "platform/src/tool_output_text.h"
#include "tui/src/theme.h"

namespace moxel {

// Lines of output and of diffs shown before the "more lines" hint while tools are collapsed.
inline constexpr std::size_t collapsed_output_lines = 6;
inline constexpr std::size_t collapsed_diff_lines = 12;

// `placement` tells this block's image apart from the same image shown elsewhere.
// `expand_key` is the key that expands tools, for the hint (empty: the hint names none).
std::vector<std::string> render_tool_block(const std::optional<ToolBlock>& tool,
                                           bool tools_expanded, std::size_t width,
                                           const Theme& theme, InlineImages& images,
                                           std::uint32_t placement,
                                           std::string_view expand_key = "ctrl+o");

std::string tool_header_line(const ToolBlock& tool, std::size_t width, const Theme& theme);

// "… n more lines (ctrl+o)" behind the block's bar, with the key that expands tools.
std::string more_lines_hint(std::size_t hidden, std::size_t width, const Theme& theme,
                            std::string_view expand_key = "ctrl+o");

// The body of a text output: its shown lines wrapped behind the bar, then the hint when lines
// are hidden. Only the shown lines are prepared; the rest are only counted.
std::vector<std::string> render_output_lines(std::string_view output, bool is_error,
                                             bool tools_expanded, std::size_t width,
                                             const Theme& theme,
                                             std::string_view expand_key = "ctrl+o");

// The body of a diff, each line in the colour of its kind.
std::vector<std::string> render_diff_lines(std::string_view diff, bool tools_expanded,
                                           std::size_t width, const Theme& theme,
                                           std::string_view expand_key = "ctrl+o");

// The theme token of a diff line: hunk and file headers, removed, added or context.
std::string_view diff_line_token(std::string_view line);

}  // namespace moxel
