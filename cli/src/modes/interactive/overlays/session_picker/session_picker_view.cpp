// Drawing the session picker: the heading and settings line, the hints or the status, the
// search line and a window of ten session rows.
#include <algorithm>
#include <chrono>

#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"
#include "cli/src/modes/interactive/overlays/session_row_text.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "session/src/session_paths.h"
#include "tui/src/ansi.h"
#include "tui/src/sgr.h"

namespace moxel {
namespace {

using sgr::bold;
using sgr::dim;
using sgr::reset;
constexpr std::size_t picker_window_rows = 10;

using sgr::str;

// Subtraction that stops at zero. The widths are unsigned, so on a narrow screen a plain 2 - 8
// would wrap to a huge column count.
std::size_t minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

std::string sort_name(SessionSort sort) {
    switch (sort) {
        case SessionSort::Threaded:
            return "Threaded";
        case SessionSort::Recent:
            return "Recent";
        case SessionSort::Fuzzy:
            return "Fuzzy";
    }
    return "Threaded";
}

std::string settings_line(const SessionPicker& picker, const Theme& theme) {
    const std::string scope = picker.show_all
                                  ? theme.fg("muted") + "\u25cb Current Folder | " + str(reset) +
                                        theme.fg("accent") + "\u25c9 All" + str(reset)
                                  : theme.fg("accent") + "\u25c9 Current Folder" + str(reset) +
                                        theme.fg("muted") + "  | \u25cb All" + str(reset);
    const std::string named = theme.fg("muted") + "Name: " + str(reset) + theme.fg("accent") +
                              (picker.named_only ? "Named" : "All") + str(reset);
    const std::string sort = theme.fg("muted") + "Sort: " + str(reset) + theme.fg("accent") +
                             sort_name(picker.sort) + str(reset);
    return " " + scope + "  " + named + "  " + sort;
}

std::int64_t age_seconds(const FileTime& modified) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count() - modified.seconds;
}

// Builds one row as marker, gutter, text, blanks and meta, with the meta pushed to the right edge.
// On a narrow screen the result can be wider than `width`, so the caller must still cut it, as
// `add` in session_picker_lines does.
std::string session_row_line(const SessionPicker& picker, const SessionRows& rows,
                             std::size_t index, bool selected, const Theme& theme,
                             std::size_t width) {
    const SessionRow& row = rows.rows[index];
    const SessionSummary& summary = *row.summary;
    std::string gutter;
    if (row.depth > 0) {
        // The columns past the screen's width are cut with the row: they are not drawn.
        const std::size_t shown = std::min(row.depth, gutter_columns_within(width));
        // A null column has no line to draw but still takes three blanks, so the levels after it
        // keep their place.
        for (const Gutter* column : rows.gutter_links.by_column(row.gutters, shown))
            gutter += column ? gutter_column_text(*column) : "   ";
        // The branch mark belongs to the deepest level, so it is drawn only when no level was cut
        // off.
        if (shown == row.depth) gutter += row.is_last ? "\u2514\u2500 " : "\u251c\u2500 ";
    }
    const std::string text = one_line_text(summary.name ? *summary.name : summary.first_message);
    std::string meta = std::to_string(summary.message_count) + " " +
                       session_age_text(age_seconds(summary.modified));
    // Each part is put in front of what is already there, so with both switched on the row ends in
    // path, folder, message count and age.
    if (picker.show_all && !summary.cwd.empty())
        meta = one_line_text(display_path(summary.cwd)) + " " + meta;
    if (picker.show_path)
        meta = one_line_text(display_path(path_text_lossy(summary.path))) + " " + meta;

    const bool pending = picker.pending_delete && *picker.pending_delete == summary.path;
    // The first case that holds gives the colour: a pending delete outranks the current session,
    // which outranks a named one. When none holds, the text is written without a colour of its
    // own.
    std::string colour;
    if (pending) {
        colour = "error";
    } else if (picker.current_path && same_path(*picker.current_path, summary.path)) {
        colour = "accent";
    } else if (summary.name) {
        colour = "warning";
    }
    // Two columns go to the marker, then the gutter, the meta and two blanks are taken off. At
    // width 80 with a 3-column gutter and a 6-column meta, 80 - 2 - 3 - 8 leaves 67 for the text.
    // At width 20 with a 6-column gutter and an 8-column meta only 2 are left, so the text gets
    // the minimum of 10 and the row runs past the width.
    std::size_t available = minus(minus(width, 2), visible_width(gutter));
    available = minus(available, visible_width(meta) + 2);
    const std::string cut = fit_to_width(text, std::max<std::size_t>(available, 10));
    const std::string shown = colour.empty() ? cut : theme.fg(colour) + cut + str(reset);
    const std::string marker = selected ? theme.fg("accent") + "\u203a " + str(reset) : "  ";
    const std::string left = marker + theme.fg("border") + gutter + str(reset) + shown;
    // At least one blank parts text and meta. In the 80-column case a 20-column text gets 80 - 2 -
    // 3 - 20 - 6 = 49 blanks; in the 20-column case the sum stops at zero and one blank is used.
    const std::size_t blanks = std::max<std::size_t>(
        minus(minus(minus(minus(width, 2), visible_width(gutter)), visible_width(cut)),
              visible_width(meta)),
        1);
    return left + std::string(blanks, ' ') + theme.fg(pending ? "error" : "border") + meta +
           str(reset);
}

// What an empty list says, with the key that shows more (when it has one).
std::string empty_list_text(const SessionPicker& picker, const Keybindings& keys) {
    // Loading is tested first: until the read has answered, an empty list says nothing about which
    // sessions exist.
    if (session_picker_loading(picker)) return "  Loading sessions\u2026";
    if (picker.named_only) {
        const std::string key = hint_key(keys, AppAction::SessionToggleNamedFilter);
        return "  No named sessions found." +
               (key.empty() ? "" : " Press " + key + " to show all.");
    }
    if (picker.show_all) return "  No sessions found";
    const std::string key = hint_key(keys, TuiAction::InputTab);
    return "  No sessions in current folder." +
           (key.empty() ? "" : " Press " + key + " to view all.");
}

}  // namespace

// Lays the picker out from top to bottom, one string per screen line. It can end early in two
// places: the rename form replaces the whole picker, and an empty list gets a message instead of
// rows.
std::vector<std::string> session_picker_lines(const InteractiveApp& app,
                                              const SessionPicker& picker, std::size_t width,
                                              std::size_t /*rows*/) {
    const Theme& theme = app.theme;
    const Keybindings& keys = app.keybindings;
    std::vector<std::string> lines;
    auto add = [&](const std::string& line) { lines.push_back(fit_to_width(line, width)); };
    add(horizontal_rule(theme, width));
    add("");
    if (picker.rename) {
        add(" " + theme.fg("heading") + str(bold) + "Rename Session" + str(reset));
        add("");
        add(" " + theme.fg("text") + one_line_text(picker.rename->text) + str(reset));
        add("");
        add(" " + theme.fg("muted") + str(dim) +
            hint_line({{hint_key(keys, TuiAction::SelectConfirm), "to save"},
                       {hint_key(keys, TuiAction::SelectCancel), "to cancel"}}) +
            str(reset));
        add("");
        add(horizontal_rule(theme, width));
        return lines;
    }
    add(" " + theme.fg("heading") + str(bold) +
        (picker.show_all ? "Resume Session (All)" : "Resume Session (Current Folder)") +
        str(reset));
    add(settings_line(picker, theme));
    // A pending delete hides the status, and a status hides the hints. Each of the three cases
    // adds exactly two lines, with a blank one as filler where needed, so the search line and the
    // rows don't move when the case changes.
    if (picker.pending_delete) {
        add(" " + theme.fg("error") + "Delete session? " +
            hint_line({{hint_key(keys, TuiAction::SelectConfirm), "confirm"},
                       {hint_key(keys, TuiAction::SelectCancel), "cancel"}}) +
            str(reset));
        add("");
    } else if (!picker.status) {
        add(" " + theme.fg("muted") + str(dim) +
            hint_line({{hint_key(keys, TuiAction::InputTab), "scope"},
                       {"re:<pattern>", "regex"},
                       {"\"word phrase\"", "exact"}}) +
            str(reset));
        add(" " + theme.fg("muted") + str(dim) +
            hint_line({{hint_key(keys, AppAction::SessionToggleSort), "sort"},
                       {hint_key(keys, AppAction::SessionToggleNamedFilter), "named"},
                       {hint_key(keys, AppAction::SessionDelete), "delete"},
                       {hint_key(keys, AppAction::SessionTogglePath),
                        picker.show_path ? "path (on)" : "path (off)"},
                       {hint_key(keys, AppAction::SessionRename), "rename"}}) +
            str(reset));
    } else {
        add(" " + theme.fg(picker.status->kind == PickerStatus::Kind::Error ? "error" : "accent") +
            one_line_text(picker.status->text) + str(reset));
        add("");
    }
    const std::string query =
        picker.query.empty() ? theme.fg("muted") + str(dim) + "type to search\u2026" + str(reset)
                             : theme.fg("text") + one_line_text(picker.query) + str(reset);
    add(" " + theme.fg("muted") + "> " + str(reset) + query);

    // `rows` below refers into this object, so it has to stay alive until the last row is drawn.
    const SessionRows shown_rows = session_picker_rows(picker);
    const std::vector<SessionRow>& rows = shown_rows.rows;
    if (rows.empty()) {
        add(theme.fg("muted") + empty_list_text(picker, keys) + str(reset));
        add("");
        add(horizontal_rule(theme, width));
        return lines;
    }
    const std::size_t selected = effective_selection(picker.selected, rows.size());
    // The window moves only once the selection passes its tenth row, and the selected row is then
    // the bottom one: selection 9 gives start 0, 10 gives start 1, and 25 gives start 16 with rows
    // 16 to 25.
    const std::size_t start =
        selected > picker_window_rows - 1 ? selected - (picker_window_rows - 1) : 0;
    for (std::size_t i = start; i < rows.size() && i < start + picker_window_rows; ++i)
        add(session_row_line(picker, shown_rows, i, i == selected, theme, width));
    // Shown when the list doesn't fit the window, and counted from one: selection 12 of 40 rows
    // reads (13/40).
    if (selected > picker_window_rows - 1 || rows.size() > picker_window_rows)
        add("  " + theme.fg("muted") + str(dim) + "(" + std::to_string(selected + 1) + "/" +
            std::to_string(rows.size()) + ")" + str(reset));
    add("");
    add(horizontal_rule(theme, width));
    return lines;
}

}  // namespace moxel
