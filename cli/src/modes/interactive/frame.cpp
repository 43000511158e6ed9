/*
 * Builds the interactive screen as a list of styled lines and paints the part that fits the
 * terminal. collect_frame_lines stacks the header or transcript, the activity and notice rows, the
 * editor or an overlay, and the two bottom lines. draw_frame then cuts a window out of that list
 * at the scroll offset and hands it to the renderer. The render cache carries the line count,
 * width and first counted entry from one frame to the next, so successive frames need the same
 * cache for a scrolled view to hold still.
 */
#include "cli/src/modes/interactive/frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "cli/src/help_text.h"
#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/views/editor_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "platform/src/terminal_safe_text.h"
#include "tui/src/ansi.h"
#include "tui/src/sgr.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

using sgr::bold;
using sgr::dim;
using sgr::italic;
using sgr::reset;

// activity_line takes the tick modulo 10 as the index, so that number has to change together with
// this list.
constexpr std::string_view spinner_frames[] = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                               "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};

// A hint names the keys of an action as the bindings in force have them; `fixed` is a key that no
// binding moves (the "/" of commands). A hint whose action has no key is left out.
struct HeaderHint {
    // An empty id means no action, and hint_keys skips it.
    AnyAction action;
    AnyAction second_action;  // shown after the first, joined with " / "
    std::string_view fixed;
    std::string_view description;
};

// Has a name of its own because add_header uses it twice: as the last short hint and for the key
// in its "Press ..." line.
constexpr HeaderHint expand_hint = {AppAction::ToolsExpand, {}, {}, "expand"};
// Only what the keys do: escape does not stop a turn (ctrl+c does), and no "!" shell exists.
constexpr HeaderHint short_hints[] = {{AppAction::Clear, {}, {}, "stop/clear"},
                                      {AppAction::Exit, {}, {}, "quit"},
                                      {{}, {}, "/", "commands"},
                                      {AppAction::EditorExternal, {}, {}, "editor"},
                                      expand_hint};

constexpr HeaderHint key_map[] = {
    {AppAction::Interrupt, {}, {}, "close the completion list"},
    {AppAction::Clear, {}, {}, "stop the running turn, or clear the editor"},
    {AppAction::Exit, {}, {}, "quit when the editor is empty"},
    {AppAction::Suspend, {}, {}, "suspend to the background"},
    {TuiAction::EditorDeleteToLineEnd, {}, {}, "delete to end of line"},
    {AppAction::ThinkingCycle, {}, {}, "cycle the thinking level"},
    {AppAction::ModelCycleForward, AppAction::ModelCycleBackward, {}, "switch models"},
    {AppAction::ModelSelect, {}, {}, "pick a model"},
    {AppAction::ToolsExpand, {}, {}, "expand tools and this header"},
    {AppAction::ThinkingToggle, {}, {}, "toggle thinking blocks"},
    {AppAction::MessageFollowUp, {}, {}, "insert a line break"},
    {AppAction::MessageDequeue, {}, {}, "edit queued messages"},
    {{}, {}, "/", "slash commands"},
    {TuiAction::InputSubmit, {}, {}, "send, or queue for the running turn"},
    {AppAction::EditorExternal, {}, {}, "edit the prompt in $VISUAL or $EDITOR"},
    {AppAction::ClipboardPasteImage, {}, {}, "paste an image from the clipboard"},
};

// The short header names one key of each action, the key map all of them.
std::string hint_keys(const Keybindings& bindings, const HeaderHint& hint, bool every_key) {
    // A fixed key hides whatever actions the hint has.
    if (!hint.fixed.empty()) return std::string(hint.fixed);
    std::string shown;
    for (const AnyAction action : {hint.action, hint.second_action}) {
        if (action.id.empty()) continue;
        const std::vector<std::string>* keys = bindings.keys_of_id(action.id);
        if (!keys) continue;
        // Keys of both actions run into one list: two keys on the first action and one on the
        // second give "a / b / c" with `every_key`, and "a / c" without. An empty result tells
        // add_header to leave the hint out.
        for (std::size_t i = 0; i < keys->size() && (every_key || i == 0); ++i)
            shown += (shown.empty() ? "" : " / ") + shown_key((*keys)[i]);
    }
    return shown;
}

using sgr::str;

std::string muted_dim(const Theme& theme, std::string_view text) {
    return str(dim) + theme.fg("muted") + str(text) + str(reset);
}

void add_header(std::vector<std::string>& lines, const InteractiveApp& app, std::size_t width) {
    const Theme& theme = app.theme;
    // Shows what follows the first blank. Without a blank, find returns npos, npos + 1 wraps to 0,
    // and the whole text is shown.
    const std::string_view version = version_line.substr(version_line.find(' ') + 1);
    lines.push_back(fit_to_width(" " + str(bold) + theme.fg("accent") + "moxel" + str(reset) +
                                     str(dim) + theme.fg("muted") + " v" + str(version) +
                                     str(reset),
                                 width));
    if (!app.view.tools_expanded()) {
        std::string hints;
        for (const HeaderHint& hint : short_hints) {
            const std::string keys = hint_keys(app.keybindings, hint, false);
            if (keys.empty()) continue;
            // The first hint shown gets the left margin and the later ones a dot between them. The
            // test is on the text so far and not on the index, because hints without a key are
            // skipped.
            hints += hints.empty() ? " " : theme.fg("muted") + " \u00b7 " + str(reset);
            hints += str(dim) + keys + str(reset) + theme.fg("muted") + " " +
                     str(hint.description) + str(reset);
        }
        if (!hints.empty()) lines.push_back(fit_to_width(hints, width));
        const std::string expand = hint_keys(app.keybindings, expand_hint, false);
        // With no key bound to the action the sentence would name nothing, so the row is dropped.
        if (!expand.empty())
            lines.push_back(fit_to_width(
                " " + muted_dim(theme,
                                "Press " + expand + " for the full key map and loaded resources."),
                width));
    } else {
        for (const HeaderHint& row : key_map) {
            const std::string keys = hint_keys(app.keybindings, row, true);
            if (keys.empty()) continue;
            lines.push_back(fit_to_width(" " + str(dim) + keys + str(reset) + theme.fg("muted") +
                                             " " + str(row.description) + str(reset),
                                         width));
        }
    }
    lines.emplace_back();
    lines.push_back(fit_to_width(
        " " +
            muted_dim(theme,
                      "Moxel knows its own features and docs \u2014 ask how to use or extend it."),
        width));
    lines.emplace_back();
}

std::string activity_line(const InteractiveApp& app, std::size_t width) {
    std::string label = "thinking\u2026";
    if (app.conversation.work() == WorkKind::Compaction) label = "compacting\u2026";
    if (app.conversation.work() == WorkKind::Share) label = "sharing\u2026";
    const auto& entries = app.view.transcript().entries();
    // Walks back to the newest tool entry and decides by that one alone. If it is unfinished, its
    // name replaces whichever label was chosen above; if it is finished, the label stays, even
    // when an older tool is still running.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->kind != EntryKind::Tool) continue;
        if (it->tool && !it->tool->finished)
            label = "running " + terminal_safe_text(it->tool->name) + "\u2026";
        break;
    }
    const Theme& theme = app.theme;
    return fit_to_width(theme.fg("accent") + str(spinner_frames[app.view.spinner_tick() % 10]) +
                            str(reset) + " " + theme.fg("muted") + str(italic) + label + str(reset),
                        width);
}

// The notice wrapped over at most three rows; a longer one ends in "…".
void add_notice(std::vector<std::string>& lines, std::string_view notice, const Theme& theme,
                std::size_t width) {
    constexpr std::size_t most_rows = 3;
    // One column goes to the blank in front of each row. At least one is left for the text, so the
    // wrap does not get a width of 0.
    const std::size_t text_width = width > 1 ? width - 1 : 1;
    std::vector<std::string> rows = wrap_styled_text(terminal_safe_text(notice), text_width);
    if (rows.size() > most_rows) {
        rows.resize(most_rows);
        // The last row gives up one more column for the ellipsis. At width 80 the text has 79
        // columns: the row is cut to 78, the ellipsis makes 79 and the leading blank 80.
        rows.back() = fit_to_width(rows.back(), text_width > 1 ? text_width - 1 : 1) + "\u2026";
    }
    for (const auto& row : rows)
        lines.push_back(fit_to_width(" " + theme.fg("accent") + row + str(reset), width));
}

// A command shows only what follows its last slash, so "/model" becomes "model". Other
// completions, and commands without a slash, keep the whole label.
std::string completion_label(bool command_mode, std::string_view label) {
    if (!command_mode) return str(label);
    const std::size_t slash = label.rfind('/');
    return str(slash == std::string_view::npos ? label : label.substr(slash + 1));
}

void add_completion(std::vector<std::string>& lines, const Completion& popup, const Theme& theme,
                    std::size_t width) {
    const std::size_t count = popup.items.size();
    if (count == 0) return;
    // An index past the end selects the last item. The early return for an empty list keeps count
    // - 1 from wrapping.
    const std::size_t selected = std::min(popup.selected, count - 1);
    const std::size_t visible = std::min<std::size_t>(5, count);
    // The list scrolls only once the selection passes the last visible row. With 12 items and
    // index 7, first is 7 - 4 = 3, so items 3 to 7 show and row 4 is highlighted. With index 2,
    // first is 0 and row 2 is highlighted.
    const std::size_t first = selected >= visible - 1 ? selected - (visible - 1) : 0;
    const std::size_t highlighted = std::min(selected, visible - 1);
    std::size_t label_width = 0;
    for (std::size_t i = first; i < first + visible; ++i)
        label_width = std::max(
            label_width, visible_width(completion_label(popup.command_mode, popup.items[i].label)));
    // Sets the column where descriptions start, measured on the visible rows only. A label wider
    // than 32 is not cut here; it just pushes its own description to the right.
    label_width = std::clamp<std::size_t>(label_width, 1, 32);
    for (std::size_t row = 0; row < visible; ++row) {
        const CompletionItem& item = popup.items[first + row];
        const bool described = popup.command_mode && !item.description.empty();
        const std::string label =
            terminal_safe_text(completion_label(popup.command_mode, item.label));
        std::string line = row == highlighted ? "\u2192 " : "  ";
        line += (described ? theme.fg("accent") : theme.fg("text")) + label + str(reset);
        if (described) {
            const std::size_t used = visible_width(label);
            // Pads to the description column with at least two blanks. With a label width of 10, a
            // label of 6 columns gets 12 - 6 = 6 blanks. A label of 40 columns against the limit
            // of 32 gets 2, and the comparison keeps the unsigned subtraction from wrapping.
            line += std::string(
                label_width + 2 > used ? std::max<std::size_t>(label_width + 2 - used, 2) : 2, ' ');
            line +=
                theme.fg("muted") + str(dim) + terminal_safe_text(item.description) + str(reset);
        }
        lines.push_back(fit_to_width(line, width));
    }
    // The position counts from 1 and covers the whole list, not just the visible rows: index 7 of
    // 12 shows as "(8/12)".
    if (popup.command_mode)
        lines.push_back(fit_to_width("  " + theme.fg("muted") + str(dim) +
                                         fmt::format("({}/{})", selected + 1, count) + str(reset),
                                     width));
}

std::string model_label(const InteractiveApp& app) {
    std::string id = app.models.model().id;
    const std::size_t dash = id.rfind('-');
    // Drops a last part of exactly eight digits: "some-model-12345678" shows as "some-model",
    // while "some-model-2" stays whole.
    if (dash != std::string::npos && id.size() - dash - 1 == 8 &&
        std::all_of(id.begin() + static_cast<std::ptrdiff_t>(dash) + 1, id.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        id.resize(dash);
    const auto levels = supported_thinking_levels(app.models.model());
    // A model with no levels, or with Off as its only one, cannot think, so its label is the bare
    // id. "thinking off" is kept for models where another level could be chosen.
    const bool thinks =
        levels.size() > 1 || (levels.size() == 1 && levels.front() != ThinkingLevel::Off);
    if (!thinks) return id;
    if (app.models.thinking_level() == ThinkingLevel::Off) return id + " \u2022 thinking off";
    return id + " \u2022 " + str(thinking_level_name(app.models.thinking_level()));
}

// While the user is scrolled up, the lines added below since the last frame (a streamed
// answer, a note, the editor growing) raise the offset by as many, and lines gone lower it, so
// the rows on screen stay where the user put them; at the bottom the view follows the output.
// Whether the offset changed.
// An unscrolled frame counts only the entries that reach the screen, from `first_counted` on; a
// scrolled one counts them all, and compares with such a frame from the same entry on.
bool hold_scrolled_view(ViewState& view, TranscriptRenderCache& cache, std::size_t total,
                        std::size_t first_counted, std::size_t width) {
    // The three exchanges come before the early return, so that unscrolled frames are recorded
    // too. Otherwise the first frame after scrolling up would be compared with an outdated count.
    const std::size_t seen = std::exchange(cache.frame_line_count, total);
    const std::size_t seen_from = std::exchange(cache.frame_first_entry, first_counted);
    const std::size_t seen_width = std::exchange(cache.frame_width, width);
    // After a resize the lines are wrapped anew: their count says nothing about what was added.
    if (view.scroll() == 0 || seen == 0 || seen_width != width) return false;
    // Takes out the entries that this frame counts and the last one did not, each as its lines
    // plus one. Say the total is 130, the last frame counted from entry 2, and entries 0 and 1
    // have 9 and 19 lines: 130 - 10 - 20 leaves 100. If the last frame had 95, five lines are new.
    // The min keeps the count from going below 0.
    std::size_t comparable = total;
    for (std::size_t i = first_counted; i < seen_from && i < cache.slots.size(); ++i)
        comparable -= std::min(comparable, 1 + cache.slots[i].lines.size());
    if (seen == comparable) return false;
    view.hold_scrolled(seen, comparable);
    return true;
}

}  // namespace

// One decimal is kept below ten units of a scale and none above: 999 stays "999", 1234 gives
// "1.2k", 12345 gives "12k", 1234567 gives "1.2M" and 12345678 gives "12M".
std::string format_token_count(std::uint64_t count) {
    const double value = static_cast<double>(count);
    if (count < 1000) return fmt::format("{}", count);
    if (count < 10000) return fmt::format("{:.1f}k", value / 1000);
    if (count < 1000000) return fmt::format("{}k", std::llround(value / 1000));
    if (count < 10000000) return fmt::format("{:.1f}M", value / 1000000);
    return fmt::format("{}M", std::llround(value / 1000000));
}

// Cached input and output count towards the window as well: 30000 input, 50000 cache reads and
// 20000 output in a window of 200000 give 50. Without usage the result is 0. A window of 0 is
// taken as 1 to avoid dividing by zero, and the result stops at 100.
double context_percentage(const InteractiveApp& app) {
    if (!app.context_usage) return 0;
    const Usage& usage = *app.context_usage;
    const double used =
        static_cast<double>(usage.input + usage.cache_read + usage.cache_write + usage.output);
    const double window =
        static_cast<double>(std::max<std::uint64_t>(app.models.model().context_window, 1));
    return std::min(used / window * 100, 100.0);
}

std::string status_line(const InteractiveApp& app, std::size_t width) {
    const Usage& totals = app.usage_totals;
    std::vector<std::string> parts;
    // Messages the session file lacks are the first thing the line says.
    const std::size_t unsaved = app.conversation.unsaved_count();
    if (unsaved > 0) parts.push_back(fmt::format("\u2717 {} unsaved", unsaved));
    if (totals.input) parts.push_back("\u2191" + format_token_count(totals.input));
    if (totals.output) parts.push_back("\u2193" + format_token_count(totals.output));
    if (totals.cache_read) parts.push_back("R" + format_token_count(totals.cache_read));
    if (totals.cache_write) parts.push_back("W" + format_token_count(totals.cache_write));
    if (totals.cost.total > 0)
        parts.push_back(fmt::format("${:.3f}", totals.cost.total) +
                        (app.models.model().provider == "anthropic" ? " (sub)" : ""));
    // This part is added whatever the totals are, so the left side is not empty even before the
    // first answer.
    const double percentage = context_percentage(app);
    parts.push_back(fmt::format("{:.1f}%/{} (auto)", percentage,
                                format_token_count(app.models.model().context_window)));
    std::string left;
    for (const auto& part : parts) left += (left.empty() ? "" : " ") + part;
    // Both sides are made safe before they are measured, so the widths below belong to the text
    // that is printed.
    left = terminal_safe_text(left);
    const std::string right = terminal_safe_text(model_label(app));

    std::string text;
    std::size_t left_width = visible_width(left);
    // Cut first, so that the subtractions of left_width from width below cannot wrap.
    if (left_width > width) {
        left = fit_to_width(left, width);
        left_width = visible_width(left);
    }
    const std::size_t right_width = visible_width(right);
    // The counters have priority over the model name, with at least two blanks between them. With
    // 30 columns left and 20 right, width 80 puts 30 blanks between. Width 45 cuts the name to 45
    // - 30 - 2 = 13 columns. At width 32 or less the name is dropped.
    if (left_width + right_width + 2 <= width) {
        text = left + std::string(width - left_width - right_width, ' ') + right;
    } else if (left_width + 2 < width) {
        const std::string cut = fit_to_width(right, width - left_width - 2);
        text = left + std::string(width - left_width - visible_width(cut), ' ') + cut;
    } else {
        text = left;
    }
    // Unsaved messages colour the line as an error however empty the context is. The limits
    // themselves belong to the calmer colour: exactly 90 is still a warning and exactly 70 is
    // muted.
    const std::string color = percentage > 90 || unsaved > 0 ? app.theme.fg("error")
                              : percentage > 70              ? app.theme.fg("warning")
                                                             : app.theme.fg("muted");
    return fit_to_width(color + str(dim) + text + str(reset), width);
}

// The character after the home path must be a slash: with home "/home/u", "/home/u/src" becomes
// "~/src" but "/home/user" stays as it is. An empty home is ruled out first, because every path
// starts with an empty string.
std::string display_cwd(const std::string& cwd, const std::string& home) {
    if (home.empty()) return cwd;
    if (cwd == home) return "~";
    if (cwd.starts_with(home) && cwd.size() > home.size() && cwd[home.size()] == '/')
        return "~/" + cwd.substr(home.size() + 1);
    return cwd;
}

namespace {

// The frame's lines; with `left_out`, the transcript lines that cannot reach the screen are only
// counted there (a long answer's thousands of them would cost every frame).
std::vector<std::string> collect_frame_lines(TranscriptRenderCache& cache,
                                             const InteractiveApp& app, const FrameInputs& inputs,
                                             std::size_t* left_out,
                                             std::size_t* first_counted = nullptr) {
    const std::size_t width = inputs.size.columns;
    const Theme& theme = app.theme;
    std::vector<std::string> lines;
    const auto& entries = app.view.transcript().entries();
    // The header shows only while the transcript has no entries; the first one replaces it.
    if (entries.empty()) add_header(lines, app, width);
    // Only the bottom `rows` lines, `scroll` lines up, reach the screen.
    const std::size_t reachable =
        app.view.scroll() < SIZE_MAX - inputs.size.rows
            ? inputs.size.rows + static_cast<std::size_t>(app.view.scroll())
            : SIZE_MAX;
    const std::string expand_key = hint_key(app.keybindings, AppAction::ToolsExpand);
    // Unscrolled, the frame needs no more than the lines that reach the screen; scrolled up, it
    // needs the transcript's full height to hold the view still.
    TranscriptViewOptions options{app.view.tools_expanded(),
                                  app.view.thinking_collapsed(),
                                  width,
                                  reachable,
                                  left_out,
                                  app.view.transcript().revision(),
                                  expand_key};
    options.only_reachable = app.view.scroll() == 0;
    options.first_counted = first_counted;
    render_transcript(cache, entries, entries.size(), options, theme, lines);
    if (app.conversation.busy()) {
        lines.emplace_back();
        lines.push_back(activity_line(app, width));
    }
    lines.emplace_back();
    // The outcome of the latest operation, on a row of its own until the next key.
    if (app.view.notice()) add_notice(lines, *app.view.notice(), theme, width);
    // An overlay takes the place of the editor, its two rules and the completion list; the folder
    // and status lines stay below it.
    if (inputs.overlay) {
        for (auto& line : overlay_lines(app, *inputs.overlay, width, inputs.size.rows))
            lines.push_back(std::move(line));
    } else {
        lines.push_back(horizontal_rule(theme, width));
        for (auto& row : editor_rows(inputs.editor, width, editor_row_limit(inputs.size.rows),
                                     cache.editor_window))
            lines.push_back(fit_to_width(row, width));
        lines.push_back(horizontal_rule(theme, width));
        if (inputs.completion) add_completion(lines, *inputs.completion, theme, width);
    }
    lines.push_back(fit_to_width(muted_dim(theme, terminal_safe_text(inputs.cwd_display)), width));
    lines.push_back(status_line(app, width));
    return lines;
}

}  // namespace

// Passes no counters and does not call hold_scrolled_view or cut a window, so the caller gets the
// lines as collected.
std::vector<std::string> frame_lines(TranscriptRenderCache& cache, const InteractiveApp& app,
                                     const FrameInputs& inputs) {
    return collect_frame_lines(cache, app, inputs, nullptr);
}

std::string draw_frame(Renderer& renderer, TranscriptRenderCache& cache, InteractiveApp& app,
                       const FrameInputs& inputs) {
    // A terminal that reports 0 rows or columns is treated as having one.
    const std::size_t width = std::max<std::size_t>(inputs.size.columns, 1);
    const std::size_t rows = std::max<std::size_t>(inputs.size.rows, 1);
    std::size_t left_out = 0;
    std::size_t first_counted = 0;
    std::vector<std::string> lines =
        collect_frame_lines(cache, app, inputs, &left_out, &first_counted);
    // The height of the first pass decides whether the offset has to move. A moved offset changes
    // which lines are reachable, hence the second pass. That one does not ask for the first
    // counted entry, which hold_scrolled_view has already stored.
    if (hold_scrolled_view(app.view, cache, left_out + lines.size(), first_counted, width))
        lines =
            collect_frame_lines(cache, app, inputs, &left_out);  // reachable from the held offset
    // With left_out 60 and 40 lines the total is 100. On 24 rows with scroll 10, the window ends
    // at 90 and starts at 66 of the whole frame. In `lines`, which lacks the first 60, that is 6
    // up to 30, so 24 rows are shown.
    const std::size_t total = left_out + lines.size();
    const std::size_t visible = std::min(total, rows);
    // A scroll beyond the top stops at the first line. Since visible is at most total, the
    // subtraction cannot wrap.
    const std::size_t offset = std::min<std::uint64_t>(app.view.scroll(), total - visible);
    const std::size_t end = total - offset;
    // The lines left out all lie above the window.
    const std::size_t first = std::max(end - visible, left_out) - left_out;
    // The frame's rows: blank rows that fill a screen, then the lines that show.
    const std::size_t shown = end - left_out - first;
    // Under an overlay a short frame is filled from above, which puts its lines at the bottom: 10
    // lines on 24 rows get 14 blank ones. A short frame without an overlay gets none, because it
    // is painted inline.
    const std::size_t blank_rows = inputs.overlay || visible >= rows ? rows - shown : 0;
    std::vector<std::string> window(blank_rows);
    window.reserve(blank_rows + shown);
    // The strings are moved out, so `lines` must not be read after this.
    window.insert(
        window.end(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)),
        std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end - left_out)));
    // Gets the window and not the whole frame, so images on rows outside the view are not handed
    // over. It has to run before the window is moved into prepare below.
    cache.images.transmit_new_images(window);
    if (inputs.overlay || visible >= rows) {
        // Rows leave the top for the terminal's scrollback only as new output pushes them.
        return renderer.paint_full(cache.prepared_lines.prepare(std::move(window), width), rows,
                                   width, !inputs.overlay && offset == 0);
    }
    // Reached only without an overlay and with fewer lines than the screen has rows; the frame
    // then takes just the rows it needs.
    return renderer.paint_inline(cache.prepared_lines.prepare(std::move(window), width), width);
}

}  // namespace moxel
