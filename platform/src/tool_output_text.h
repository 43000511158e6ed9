#pragma once
// What a tool printed, made into text that can be shown: programs colour their output, set
// window titles and redraw progress lines for a terminal, and none of that may reach ours nor a
// page that someone views in one.
#include <string>
#include <string_view>

namespace moxel {

// Tool output made drawable, for the transcript and the exported page alike. Whole escape
// sequences go (CSI, OSC, DCS, SOS, PM, APC and the short ESC forms, also with their 8-bit
// introducers, terminated or cut off by the end of a line); of each line only the text after its
// last carriage return stays, as a progress line leaves its last state on a terminal (carriage
// returns at the end of a line are dropped first); a backspace moves back one character of that
// text and what follows overwrites it, as on a terminal; TABs go to the next multiple of 8; line
// feeds stay and every other control is dropped.
std::string prepare_tool_output(std::string_view text);

}  // namespace moxel
