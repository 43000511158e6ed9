#include "cli/src/modes/interactive/views/transcript_view.h"

#include <algorithm>

#include "cli/src/modes/interactive/views/outside_text.h"
#include "cli/src/modes/interactive/views/text_lines.h"
#include "cli/src/modes/interactive/views/tool_block_view.h"
#include "platform/src/unicode_space.h"
#include "tui/src/ansi.h"
#include "tui/src/markdown/markdown.h"
#include "tui/src/sgr.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

using sgr::italic;
using sgr::reset;

constexpr std::string_view key_foregrounds[] = {
    "text",  "accent",    "muted",     "thinkingText", "border",     "heading",    "info",
    "error", "toolTitle", "diffAdded", "diffRemoved",  "diffHeader", "diffContext"};
constexpr std::string_view key_backgrounds[] = {"surface", "toolPendingBg", "toolSuccessBg",
                                                "toolErrorBg"};

// Made every frame: appended in place, without a string for each colour.
std::string cache_key(const Theme& theme, std::string_view expand_key) {
    std::string key;
    key.reserve(32 * (std::size(key_foregrounds) + std::size(key_backgrounds)) + expand_key.size());
    for (auto token : key_foregrounds) {
        theme.append_sgr(key, token, false);
        key += '\x1f';
    }
    for (auto token : key_backgrounds) {
        theme.append_sgr(key, token, true);
        key += '\x1f';
    }
    key += expand_key;
    return key;
}

std::string blanks_to(std::string_view line, std::size_t width) {
    const std::size_t used = visible_width(line);
    return std::string(width > used ? width - used : 0, ' ');
}

// The user's band: a blank row, the text wrapped behind a one-column margin, a blank row, all on
// the surface colour. With `rows` below the band's height, only its last `rows` lines or a few
// more (whole lines of the text, cut from its end) are made, and `complete` is false.
std::vector<std::string> render_user(std::string_view text, std::size_t width, const Theme& theme,
                                     std::size_t rows, bool& complete) {
    const std::size_t wrap_width = std::max<std::size_t>(width > 2 ? width - 2 : 1, 1);
    std::vector<std::string> band{""};  // from the bottom up
    complete = true;
    if (text.empty()) band.emplace_back();
    // The lines of the text from its last: each is made safe and wrapped alone, as the controls
    // and tab stops of one line do not depend on another's.
    for (std::string_view rest = text; !rest.empty();) {
        if (band.size() >= rows) {
            complete = false;
            break;
        }
        const std::size_t feed = rest.rfind('\n');
        std::string_view line = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
        // A carriage return before a line feed is dropped.
        if (line.data() + line.size() != text.data() + text.size() && line.ends_with('\r'))
            line.remove_suffix(1);
        // Of a line of megabytes only the rows that can reach the screen are kept.
        std::size_t row_count = 0;
        auto pieces = wrap_styled_text_tail(display_safe_text(line), wrap_width, rows - band.size(),
                                            row_count);
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
            band.push_back(" " + *piece);
        if (row_count > pieces.size()) {
            complete = false;
            break;
        }
        if (feed == std::string_view::npos) break;
        rest = rest.substr(0, feed);
        if (rest.empty()) {
            // The text starts with a line feed: its first line is empty.
            for (auto& piece : wrap_styled_text("", wrap_width)) band.push_back(" " + piece);
            break;
        }
    }
    if (complete) band.emplace_back();
    const std::string background = theme.bg("surface") + theme.fg("text");
    std::vector<std::string> lines;
    lines.reserve(band.size());
    for (auto line = band.rbegin(); line != band.rend(); ++line) {
        std::string text = background + *line;
        text.append(blanks_to(*line, width)).append(reset);
        lines.push_back(fit_to_width(text, width));
    }
    return lines;
}

std::size_t markdown_width(std::size_t width) { return width > 1 ? width - 1 : 1; }

// Appends the line with `style` opened again after each of its resets, so that the resets of
// inline pieces (code, emphasis, a list marker) end only their own style.
void append_reopened_after_resets(std::string& out, std::string_view line, std::string_view style) {
    if (style.empty()) {
        out.append(line);
        return;
    }
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t found = line.find(reset, at);
        out.append(line.substr(at, found - at));
        if (found == std::string_view::npos) break;
        out.append(reset).append(style);
        at = found + reset.size();
    }
}

// The markdown of an assistant or thinking text, each line behind a one-column margin.
// `lines` holds the entry's previous lines, which the markdown state continues from.
// With `grown`, the text continues the one the lines were rendered from.
void render_markdown_entry(const SharedText& text, std::string_view style, std::size_t width,
                           const Theme& theme, IncrementalMarkdown& markdown,
                           std::vector<std::string>& lines, bool grown) {
    const std::string end = style.empty() ? std::string() : std::string(reset);
    render_markdown_incrementally(
        markdown, trim_unicode_space(text.view()), markdown_width(width), theme,
        [&](const std::string& line) {
            std::string margined;
            margined.reserve(1 + style.size() + line.size() + end.size());
            margined.append(" ").append(style);
            append_reopened_after_resets(margined, line, style);
            margined.append(end);
            return fit_to_width(std::move(margined), width);
        },
        lines, grown, &text);
}

// Renders the entry into `lines`, which hold its previous lines (used only by markdown, which
// continues from them with `markdown`); `images` are the transcript's. Without the blank line
// that precedes every entry. Of a user's text only the last `rows` lines may be made; `complete`
// says whether they are all.
void render_entry(const TranscriptEntry& entry, std::size_t index,
                  const TranscriptViewOptions& options, const Theme& theme,
                  IncrementalMarkdown& markdown, InlineImages& images,
                  std::vector<std::string>& lines, bool grown, std::size_t rows, bool& complete) {
    const std::size_t width = options.width;
    const std::string thinking_style = theme.fg("thinkingText") + std::string(italic);
    complete = true;
    switch (entry.kind) {
        case EntryKind::User:
            lines = render_user(entry.text, width, theme, rows, complete);
            break;
        case EntryKind::Assistant:
            render_markdown_entry(entry.text, "", width, theme, markdown, lines, grown);
            break;
        case EntryKind::Thinking:
            if (options.thinking_collapsed) {
                markdown = IncrementalMarkdown{};
                lines = {fit_to_width(" " + thinking_style + "Thinking\u2026" + std::string(reset),
                                      width)};
            } else {
                render_markdown_entry(entry.text, thinking_style, width, theme, markdown, lines,
                                      grown);
            }
            break;
        case EntryKind::Tool:
            lines = render_tool_block(entry.tool, options.tools_expanded, width, theme, images,
                                      static_cast<std::uint32_t>(index + 1), options.expand_key);
            break;
        case EntryKind::Info:
            lines = render_note_lines(entry.text, "info", "\u00b7", width, theme);
            break;
        case EntryKind::Error:
            lines = render_note_lines(entry.text, "error", "\u2717", width, theme);
            break;
    }
}

bool same_toggles(const RenderSlot& slot, const TranscriptViewOptions& options) {
    return slot.tools_expanded == options.tools_expanded &&
           slot.thinking_collapsed == options.thinking_collapsed;
}

// Equal texts; one shared buffer is not read through.
bool same_text(const SharedText& a, const SharedText& b) {
    return a.size() == b.size() && (a.data() == b.data() || a.view() == b.view());
}

bool slot_matches(const RenderSlot& slot, const TranscriptEntry& entry,
                  const TranscriptViewOptions& options) {
    const bool same_tool =
        slot.tool ? entry.tool && *slot.tool == *entry.tool : !entry.tool.has_value();
    return same_toggles(slot, options) && slot.kind == entry.kind &&
           same_text(slot.text, entry.text) && same_tool;
}

IncrementalMarkdown& markdown_of(RenderSlot& slot) {
    if (!slot.markdown) slot.markdown = std::make_unique<IncrementalMarkdown>();
    return *slot.markdown;
}

}  // namespace

void render_transcript(TranscriptRenderCache& cache, const std::vector<TranscriptEntry>& entries,
                       std::size_t count, const TranscriptViewOptions& options, const Theme& theme,
                       std::vector<std::string>& out) {
    count = std::min(count, entries.size());
    // The hint's key is drawn into the slots like the theme's colours.
    std::string key = cache_key(theme, options.expand_key);
    if (options.width != cache.width || key != cache.key) {
        cache.slots.clear();
        cache.unchecked_end = 0;
        cache.width = options.width;
        cache.key = std::move(key);
    }
    // Since the last frame the texts have at most grown at their ends.
    const bool only_grown = options.revision != 0 && options.revision == cache.revision;
    cache.revision = options.revision;
    cache.slots.resize(count);
    // `rows`: how many of the entry's last lines can reach the screen (SIZE_MAX: all count).
    auto bring_up_to_date = [&](std::size_t i, std::size_t rows) {
        const TranscriptEntry& entry = entries[i];
        RenderSlot& slot = cache.slots[i];
        bool complete = true;
        if (slot.rendered && slot.partial && rows > slot.lines.size() &&
            slot_matches(slot, entry, options)) {
            // More of the same text is wanted: the last frame counted the lines made so far.
            const std::size_t made = slot.lines.size();
            render_entry(entry, i, options, theme, markdown_of(slot), cache.images, slot.lines,
                         false, rows, complete);
            slot.partial = !complete;
            if (i >= cache.frame_first_entry) cache.frame_line_count += slot.lines.size() - made;
            return;
        }
        const bool fresh = !slot.rendered;
        if (!fresh && only_grown && i >= cache.unchecked_end && same_toggles(slot, options) &&
            entry.text.size() >= slot.text.size()) {
            if (entry.text.size() == slot.text.size()) return;
            slot.text = entry.text;
            render_entry(entry, i, options, theme, markdown_of(slot), cache.images, slot.lines,
                         true, SIZE_MAX, complete);
            slot.partial = false;
            return;
        }
        if (fresh || !slot_matches(slot, entry, options)) {
            // A streamed text continues from its last render; other kinds start afresh.
            if (slot.kind != entry.kind) {
                slot.markdown.reset();
                slot.lines.clear();
            }
            render_entry(entry, i, options, theme, markdown_of(slot), cache.images, slot.lines,
                         false, rows, complete);
            slot.text = entry.text;
            slot.kind = entry.kind;
            slot.tool = entry.tool ? std::make_unique<ToolBlock>(*entry.tool) : nullptr;
            slot.tools_expanded = options.tools_expanded;
            slot.thinking_collapsed = options.thinking_collapsed;
            slot.rendered = true;
            slot.partial = !complete;
        }
    };
    // Every entry stands after a blank line. The entries from `first` on are up to date.
    const bool reachable_only = options.only_reachable && options.left_out;
    std::size_t first = 0;
    std::size_t total = 0;
    if (reachable_only) {
        for (first = count; first > 0 && total < options.shown_from_end;) {
            // As many of the entry's own lines as are left to fill: the blank line before an
            // entry shown only in part lies above the screen.
            bring_up_to_date(--first, options.shown_from_end - total);
            total += 1 + cache.slots[first].lines.size();
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            bring_up_to_date(i, SIZE_MAX);
            total += 1 + cache.slots[i].lines.size();
        }
    }
    cache.unchecked_end = only_grown ? std::min(cache.unchecked_end, first) : first;
    if (options.first_counted) *options.first_counted = first;
    std::size_t hidden = total > options.shown_from_end ? total - options.shown_from_end : 0;
    if (options.left_out) *options.left_out = hidden;
    out.reserve(out.size() + total - (options.left_out ? hidden : 0));
    for (std::size_t i = first; i < count; ++i) {
        const auto& lines = cache.slots[i].lines;
        const std::size_t blank = std::min<std::size_t>(hidden, 1 + lines.size());
        if (!options.left_out) out.resize(out.size() + blank);
        hidden -= blank;
        const std::size_t skipped = blank > 0 ? blank - 1 : 0;
        if (blank == 0) out.emplace_back();
        out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(skipped), lines.end());
    }
}

std::vector<std::string> render_note_lines(std::string_view text, std::string_view token,
                                           std::string_view icon, std::size_t width,
                                           const Theme& theme) {
    const std::string color = theme.fg(token);
    const std::string safe = display_safe_text(text);
    const std::size_t wrap_width = width > 2 ? width - 2 : 1;
    std::vector<std::string> lines;
    for (auto line : text_lines(safe)) {
        for (auto& piece : wrap_styled_text(line, wrap_width)) {
            std::string text = color;
            text.append(lines.empty() ? std::string(icon) + " " : "  ");
            text.append(piece).append(reset);
            lines.push_back(fit_to_width(text, width));
        }
    }
    if (lines.empty())
        lines.push_back(fit_to_width(color + std::string(icon) + std::string(reset), width));
    return lines;
}

std::string pad_with_background(std::string_view background, std::string_view line,
                                std::size_t width) {
    std::string padded(background);
    append_reopened_after_resets(padded, line, background);
    padded.append(blanks_to(line, width)).append(reset);
    return fit_to_width(std::move(padded), width);
}

}  // namespace moxel
