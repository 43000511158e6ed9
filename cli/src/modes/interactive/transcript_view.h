#pragma once
// The transcript as styled terminal lines. Drawn on every dirty frame, so each entry's lines are
// kept in a slot and rendered again only when the entry, a view toggle, the width or the theme's
// colours changed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/modes/interactive/transcript.h"
#include "tui/src/theme.h"

namespace moxel {

struct RenderSlot {
    std::string text;
    EntryKind kind = EntryKind::Info;
    std::optional<ToolBlock> tool;
    bool tools_expanded = false;
    bool thinking_collapsed = false;
    std::vector<std::string> lines;
};

struct TranscriptRenderCache {
    std::string key;  // the theme colours the slots were rendered with
    std::size_t width = 0;
    std::vector<RenderSlot> slots;  // slot i belongs to entry i
};

struct TranscriptViewOptions {
    bool tools_expanded = false;
    bool thinking_collapsed = false;
    std::size_t width = 80;
};

// Appends the lines of the first `count` entries to `out`, each entry after one empty line.
void render_transcript(TranscriptRenderCache& cache, const std::vector<TranscriptEntry>& entries,
                       std::size_t count, const TranscriptViewOptions& options, const Theme& theme,
                       std::vector<std::string>& out);

// Only brings the slots of the first `count` entries up to date, for a caller that takes just the
// lines it shows from `cache.slots`.
void update_render_cache(TranscriptRenderCache& cache, const std::vector<TranscriptEntry>& entries,
                         std::size_t count, const TranscriptViewOptions& options,
                         const Theme& theme);

// A note: the icon before the first piece, two blanks before every other, all in `token`.
std::vector<std::string> render_note_lines(std::string_view text, std::string_view token,
                                           std::string_view icon, std::size_t width,
                                           const Theme& theme);

std::string tool_header_line(const ToolBlock& tool, std::size_t width, const Theme& theme);

// The line on background `background` to the full width, the background kept after every reset
// inside it.
std::string pad_with_background(std::string_view background, std::string_view line,
                                std::size_t width);

}  // namespace moxel
