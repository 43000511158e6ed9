/*
 * Turns transcript entries into styled terminal lines of a given width and keeps them between
 * frames. update_render_cache compares each entry with the slot at the same index and calls
 * render_entry where they differ; render_entry picks the renderer for the entry's kind, and
 * render_transcript copies the slots' lines out. User, note and tool text passes through
 * terminal_safe_text before the styling escapes are added, so these are not subject to it. Each
 * styled row ends with a reset, so its colours do not run into the next one.
 */
#include "cli/src/modes/interactive/transcript_view.h"

#include <algorithm>

#include "platform/src/unicode_space.h"
#include "tui/src/ansi.h"
#include "tui/src/markdown/markdown.h"
#include "tui/src/markdown/terminal_safe_text.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view italic = "\x1b[3m";

// A colour token used by a renderer below has to be in one of these two lists. Otherwise a theme
// that changes just that colour gives the same cache key, and the old lines stay on screen.
constexpr std::string_view key_foregrounds[] = {
    "text",  "accent",    "muted",     "thinkingText", "border",     "heading",    "info",
    "error", "toolTitle", "diffAdded", "diffRemoved",  "diffHeader", "diffContext"};
constexpr std::string_view key_backgrounds[] = {"surface", "toolPendingBg", "toolSuccessBg",
                                                "toolErrorBg"};

// Joins the resolved colour sequences, not a theme name, so two themes with equal colours here
// share a key. The separator keeps neighbours apart: "ab" then "c" differs from "a" then "bc".
std::string cache_key(const Theme& theme) {
    std::string key;
    for (auto token : key_foregrounds) key += theme.fg(token) + '\x1f';
    for (auto token : key_backgrounds) key += theme.bg(token) + '\x1f';
    return key;
}

// The parts between line feeds, a carriage return before a line feed dropped; none for "".
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views point into `text`, so the caller must keep it alive; that is why callers hold the
    // safe text in a local. "a\r\nb\n" gives "a", "b" and a last empty line.
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A carriage return at the very end of the text, with no line feed after it, stays in the
        // line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The subtraction is guarded because both widths are unsigned: a line already wider than `width`
// gets no blanks instead of a huge count.
std::string blanks_to(std::string_view line, std::size_t width) {
    const std::size_t used = visible_width(line);
    return std::string(width > used ? width - used : 0, ' ');
}

// A band with one empty row above and below the text. At width 10 the text wraps at 8 columns: one
// goes to the blank put before each piece, and at least one is left over on the right.
std::vector<std::string> render_user(std::string_view text, std::size_t width, const Theme& theme) {
    const std::string safe = terminal_safe_text(text);
    std::vector<std::string> band{""};
    for (auto line : text_lines(safe))
        for (auto& piece :
             wrap_styled_text(line, std::max<std::size_t>(width > 2 ? width - 2 : 1, 1)))
            band.push_back(" " + piece);
    // text_lines gives nothing for "", so the middle row is added here and an empty message still
    // shows three rows.
    if (text.empty()) band.emplace_back();
    band.emplace_back();
    const std::string background = theme.bg("surface") + theme.fg("text");
    std::vector<std::string> lines;
    // The blanks are measured on the bare row and written before the reset, so the background
    // reaches the right edge.
    for (const auto& line : band)
        lines.push_back(
            fit_to_width(background + line + blanks_to(line, width) + std::string(reset), width));
    return lines;
}

// Leaves one column for the blank that the callers put before each line, but never passes on a
// width of 0.
std::size_t markdown_width(std::size_t width) { return width > 1 ? width - 1 : 1; }

std::vector<std::string> render_assistant(std::string_view text, std::size_t width,
                                          const Theme& theme) {
    std::vector<std::string> lines;
    for (auto& line : render_markdown(trim_unicode_space(text), markdown_width(width), theme))
        lines.push_back(fit_to_width(" " + line, width));
    return lines;
}

// Collapsed, the result is one fixed line whatever the text holds. Otherwise the style is opened
// anew on every line, because the reset at the end of the line before has ended it.
std::vector<std::string> render_thinking(std::string_view text, bool collapsed, std::size_t width,
                                         const Theme& theme) {
    const std::string style = theme.fg("thinkingText") + std::string(italic);
    if (collapsed)
        return {fit_to_width(" " + style + "Thinking\u2026" + std::string(reset), width)};
    std::vector<std::string> lines;
    for (auto& line : render_markdown(trim_unicode_space(text), markdown_width(width), theme))
        lines.push_back(fit_to_width(" " + style + line + std::string(reset), width));
    return lines;
}

std::vector<std::string> render_tool(const TranscriptEntry& entry, std::size_t width,
                                     const Theme& theme) {
    // An entry without a tool block is drawn from a default one instead of failing.
    const ToolBlock tool = entry.tool.value_or(ToolBlock{});
    // is_error counts only once there is a result; until then the pending colour is used.
    const std::string background = !tool.result    ? theme.bg("toolPendingBg")
                                   : tool.is_error ? theme.bg("toolErrorBg")
                                                   : theme.bg("toolSuccessBg");
    return {pad_with_background(background, tool_header_line(tool, width, theme), width)};
}

std::vector<std::string> render_entry(const TranscriptEntry& entry,
                                      const TranscriptViewOptions& options, const Theme& theme) {
    const std::size_t width = options.width;
    // The separating empty line is part of the entry's own lines, so it is cached with them and an
    // entry with an empty body still takes one row.
    std::vector<std::string> lines{""};
    std::vector<std::string> body;
    switch (entry.kind) {
        case EntryKind::User:
            body = render_user(entry.text, width, theme);
            break;
        case EntryKind::Assistant:
            body = render_assistant(entry.text, width, theme);
            break;
        case EntryKind::Thinking:
            body = render_thinking(entry.text, options.thinking_collapsed, width, theme);
            break;
        case EntryKind::Tool:
            body = render_tool(entry, width, theme);
            break;
        case EntryKind::Info:
            body = render_note_lines(entry.text, "info", "\u00b7", width, theme);
            break;
        case EntryKind::Error:
            body = render_note_lines(entry.text, "error", "\u2717", width, theme);
            break;
    }
    lines.insert(lines.end(), std::make_move_iterator(body.begin()),
                 std::make_move_iterator(body.end()));
    return lines;
}

// Width and colours are not compared here, since update_render_cache drops all slots when they
// change. The two toggles are compared for every kind, so switching one renders all the entries
// again.
bool slot_matches(const RenderSlot& slot, const TranscriptEntry& entry,
                  const TranscriptViewOptions& options) {
    return slot.tools_expanded == options.tools_expanded &&
           slot.thinking_collapsed == options.thinking_collapsed && slot.kind == entry.kind &&
           slot.text == entry.text && slot.tool == entry.tool;
}

}  // namespace

void render_transcript(TranscriptRenderCache& cache, const std::vector<TranscriptEntry>& entries,
                       std::size_t count, const TranscriptViewOptions& options, const Theme& theme,
                       std::vector<std::string>& out) {
    // Afterwards there is exactly one slot for each requested entry, so all slots can be copied.
    // `out` is appended to, not cleared.
    update_render_cache(cache, entries, count, options, theme);
    for (const RenderSlot& slot : cache.slots)
        out.insert(out.end(), slot.lines.begin(), slot.lines.end());
}

void update_render_cache(TranscriptRenderCache& cache, const std::vector<TranscriptEntry>& entries,
                         std::size_t count, const TranscriptViewOptions& options,
                         const Theme& theme) {
    count = std::min(count, entries.size());
    std::string key = cache_key(theme);
    // Every line depends on the width and the colours, so a change of either empties the whole
    // cache.
    if (options.width != cache.width || key != cache.key) {
        cache.slots.clear();
        cache.width = options.width;
        cache.key = std::move(key);
    }
    // Drops slots past the end, as when 5 were kept and 3 are asked for; otherwise
    // render_transcript would still draw them.
    if (cache.slots.size() > count) cache.slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TranscriptEntry& entry = entries[i];
        // The bounds test must come first. Slots are filled in order, so a missing one is always
        // the next, and push_back below puts it at index i.
        if (i >= cache.slots.size() || !slot_matches(cache.slots[i], entry, options)) {
            // The values follow the order of RenderSlot's fields. The two flags are both bool, so
            // swapping them would still compile.
            RenderSlot slot{entry.text,
                            entry.kind,
                            entry.tool,
                            options.tools_expanded,
                            options.thinking_collapsed,
                            render_entry(entry, options, theme)};
            if (i < cache.slots.size())
                cache.slots[i] = std::move(slot);
            else
                cache.slots.push_back(std::move(slot));
        }
    }
}

std::vector<std::string> render_note_lines(std::string_view text, std::string_view token,
                                           std::string_view icon, std::size_t width,
                                           const Theme& theme) {
    const std::string color = theme.fg(token);
    const std::string safe = terminal_safe_text(text);
    // Two columns go to the icon and its blank, or to the indent: at width 12 the text wraps at
    // 10.
    const std::size_t wrap_width = width > 2 ? width - 2 : 1;
    std::vector<std::string> lines;
    for (auto line : text_lines(safe)) {
        for (auto& piece : wrap_styled_text(line, wrap_width)) {
            // `lines` is shared by both loops, so the icon appears once for the whole note and not
            // once per line of text.
            const std::string prefix = lines.empty() ? std::string(icon) + " " : "  ";
            lines.push_back(fit_to_width(color + prefix + piece + std::string(reset), width));
        }
    }
    // A note with no text still shows its icon.
    if (lines.empty())
        lines.push_back(fit_to_width(color + std::string(icon) + std::string(reset), width));
    return lines;
}

std::string tool_header_line(const ToolBlock& tool, std::size_t width, const Theme& theme) {
    // The reset ends the bold before the summary starts. It would also end a background, which is
    // why render_tool passes this line through pad_with_background.
    std::string line = theme.fg("toolTitle") + std::string(bold) + terminal_safe_text(tool.name) +
                       std::string(reset);
    if (!tool.summary.empty())
        line += " " + theme.fg("accent") + terminal_safe_text(tool.summary) + std::string(reset);
    return fit_to_width(line, width);
}

std::string pad_with_background(std::string_view background, std::string_view line,
                                std::size_t width) {
    std::string kept;
    // A reset clears the background too, so it is set again right after each one. Only this exact
    // sequence is recognised; other bytes are copied as they are.
    const std::string after_reset = std::string(reset) + std::string(background);
    for (std::size_t at = 0; at < line.size();) {
        if (line.substr(at).starts_with(reset)) {
            kept += after_reset;
            at += reset.size();
        } else {
            kept += line[at++];
        }
    }
    // The blanks are measured on `line`, as the added sequences take no columns: "read x" in width
    // 10 gets 4 blanks.
    return fit_to_width(
        std::string(background) + kept + blanks_to(line, width) + std::string(reset), width);
}

}  // namespace moxel
