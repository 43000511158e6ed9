#pragma once
// The transcript as styled terminal lines. Drawn on every dirty frame, so each entry's lines are
// kept in a slot and rendered again only when the entry, a view toggle, the width or the theme's
// colours changed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/modes/interactive/views/editor_view.h"
#include "cli/src/modes/interactive/views/image_view.h"
#include "cli/src/modes/interactive/views/incremental_markdown.h"
#include "cli/src/modes/interactive/views/transcript.h"
#include "tui/src/render.h"
#include "tui/src/theme.h"

namespace moxel {

// A long session has a slot for each of its many entries though few are ever drawn: what only a
// drawn tool call or markdown text needs lives on the heap.
struct RenderSlot {
    SharedText text;  // shares the entry's buffer
    EntryKind kind = EntryKind::Info;
    std::unique_ptr<ToolBlock> tool;
    bool tools_expanded = false;
    bool thinking_collapsed = false;
    std::vector<std::string> lines;  // without the blank line before every entry
    bool rendered = false;           // a slot made for an entry above the screen may not be yet
    // Only the last of the entry's lines, as many as could reach the screen: a pasted text of
    // megabytes is wrapped where it shows, and whole only when the view is scrolled into it.
    bool partial = false;
    // What a growing markdown text kept of its completed blocks.
    std::unique_ptr<IncrementalMarkdown> markdown;
};

struct TranscriptRenderCache {
    std::string key;  // the theme colours the slots were rendered with
    std::size_t width = 0;
    std::vector<RenderSlot> slots;  // slot i belongs to entry i
    std::uint64_t revision = 0;     // of the transcript the slots were last brought up to
    // The slots before this one were left alone by a frame that changed the transcript other than
    // by growing texts: they are compared whole when next brought up to date.
    std::size_t unchecked_end = 0;
    // Outlives the slots: the terminal keeps the images it was sent across widths and themes.
    InlineImages images;

    // What the frame keeps from one drawing to the next besides the transcript: where the
    // editor's shown rows start, and the frame's line count and width, by which the view holds
    // still while the user is scrolled up and lines are added below.
    EditorWindow editor_window;
    std::size_t frame_line_count = 0;
    std::size_t frame_width = 0;
    std::size_t frame_first_entry = 0;  // the first transcript entry that line count includes
    FramePreparer prepared_lines;
};

struct TranscriptViewOptions {
    bool tools_expanded = false;
    bool thinking_collapsed = false;
    std::size_t width = 80;
    // Only this many lines at the transcript's end can reach the screen; those above are
    // appended as empty texts, which keeps the count without copying a long session's lines
    // on every frame.
    std::size_t shown_from_end = SIZE_MAX;
    // When set, the lines above the last `shown_from_end` are only counted here, not appended.
    std::size_t* left_out = nullptr;
    // The transcript's revision (0: not known). While it stays the same, texts have only grown at
    // their ends, and an entry is rendered again from its new end alone.
    std::uint64_t revision = 0;
    // The key that expands tools, named by the "more lines" hint of a collapsed block.
    std::string_view expand_key = "ctrl+o";
    // With `left_out`: the entries are brought up to date from the last one up only until their
    // lines fill `shown_from_end`; those above are neither rendered nor counted (opening a long
    // session renders what reaches the screen, not all of it). Where the transcript's full
    // height matters (a view scrolled up) this stays off.
    bool only_reachable = false;
    // Set to the first entry whose lines were counted (0: all were).
    std::size_t* first_counted = nullptr;
};

// Appends the lines of the first `count` entries to `out`, each entry after one empty line.
void render_transcript(TranscriptRenderCache& cache, const std::vector<TranscriptEntry>& entries,
                       std::size_t count, const TranscriptViewOptions& options, const Theme& theme,
                       std::vector<std::string>& out);

// A note: the icon before the first piece, two blanks before every other, all in `token`.
std::vector<std::string> render_note_lines(std::string_view text, std::string_view token,
                                           std::string_view icon, std::size_t width,
                                           const Theme& theme);

// The line on background `background` to the full width, the background kept after every reset
// inside it.
std::string pad_with_background(std::string_view background, std::string_view line,
                                std::size_t width);

}  // namespace moxel
