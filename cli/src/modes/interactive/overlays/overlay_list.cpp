/*
 * Holds the selection arithmetic, query editing and text preparation that list overlays share. The
 * moves clamp the stored selection before they step, so one left past the end of a shrunken list
 * moves from the last row, where it is shown. The arithmetic is unsigned, so the ends are tested
 * before or instead of subtracting.
 */
#include "cli/src/modes/interactive/overlays/overlay_list.h"

#include <algorithm>

#include "platform/src/home_dir.h"
#include "platform/src/terminal_safe_text.h"
#include "platform/src/utf8.h"
#include "tui/src/code_point.h"

namespace moxel {

std::size_t effective_selection(std::size_t selected, std::size_t count) {
    return count == 0 ? 0 : std::min(selected, count - 1);
}

// With 4 items and a stored selection of 9, the current row is 3 and the result 2.
std::size_t list_up(std::size_t selected, std::size_t count) {
    const std::size_t current = effective_selection(selected, count);
    return current == 0 ? 0 : current - 1;
}

std::size_t list_down(std::size_t selected, std::size_t count) {
    // For an empty list `count - 1` would wrap round to a huge number, so the selection comes back
    // as it was.
    if (count == 0) return selected;
    return std::min(count - 1, effective_selection(selected, count) + 1);
}

std::size_t list_page_up(std::size_t selected, std::size_t count) {
    const std::size_t current = effective_selection(selected, count);
    // The comparison keeps the subtraction from going below zero: row 7 goes to 0, row 23 to 13.
    return current < list_page_rows ? 0 : current - list_page_rows;
}

std::size_t list_page_down(std::size_t selected, std::size_t count) {
    if (count == 0) return selected;
    // Among 25 items, row 18 would reach 28 and stops at 24.
    return std::min(count - 1, effective_selection(selected, count) + list_page_rows);
}

std::optional<std::string> printable_key_char(const KeyPress& key,
                                              const std::optional<std::string>& text) {
    if (key.ctrl || key.alt || key.super || !text || text->empty()) return std::nullopt;
    std::size_t length = 0;
    const auto code_point = decode_code_point(*text, 0, length);
    // The first code point must span the whole text, so a letter followed by a separate combining
    // accent is refused.
    if (!code_point || length != text->size()) return std::nullopt;
    if (is_control_character(*code_point)) return std::nullopt;
    return *text;
}

bool is_backspace(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches(TuiAction::EditorDeleteCharBackward, key) || key.name == "backspace";
}

void pop_last_character(std::string& text) {
    if (text.empty()) return;
    // For "a" followed by a two-byte character, `end` starts at byte 2, steps back to 1, and the
    // erase leaves "a". At byte 0 the loop stops even on a continuation byte.
    std::size_t end = text.size() - 1;
    // Step back over UTF-8 continuation bytes to the start of the last character.
    while (end > 0 && is_utf8_continuation(text[end])) --end;
    text.erase(end);
}

std::string display_path(std::string_view path) {
    const auto home = home_dir();
    // Without a known home folder the path is shown unchanged.
    if (!home) return std::string(path);
    const std::string prefix = home->string();
    if (prefix.empty() || !path.starts_with(prefix)) return std::string(path);
    return "~" + std::string(path.substr(prefix.size()));
}

std::string horizontal_rule(const Theme& theme, std::size_t width) {
    constexpr std::string_view line = "\u2500";
    std::string rule = theme.fg("border");
    // The colour sequence takes up the first bytes, so the line begins after it. Its character is
    // three bytes in UTF-8: a width of 80 adds 240 bytes.
    const std::size_t start = rule.size();
    // Drawn every frame: the line's bytes are written in place, not appended one by one.
    rule.resize(start + width * line.size());
    for (std::size_t at = start; at < rule.size(); at += line.size())
        line.copy(rule.data() + at, line.size());
    rule += "\x1b[0m";
    return rule;
}

std::string overlay_row_text(std::string_view text) {
    std::string safe = terminal_safe_text(text);
    // One byte replaces one byte, so the row keeps its length.
    std::replace(safe.begin(), safe.end(), '\n', ' ');
    return safe;
}

}  // namespace moxel
