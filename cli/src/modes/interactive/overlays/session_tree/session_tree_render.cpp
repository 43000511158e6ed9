// Drawing the session tree overlay: a heading with the keys, the search line, a window of twelve
// rows with gutters, fold marks and labels, and the position line.
#include <fmt/format.h>

#include <chrono>

#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/overlays/session_row_text.h"
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "platform/src/json.h"
#include "platform/src/time_format.h"
#include "tui/src/ansi.h"
#include "tui/src/code_point.h"
#include "tui/src/sgr.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

using sgr::bold;
using sgr::dim;
using sgr::italic;
using sgr::reset;
constexpr std::size_t tree_window_rows = 12;

using sgr::str;

// Each tag begins with a space so it can follow the position directly, as in "(3/40) [user]
// [+label time]". The default filter adds no tag.
std::string filter_label(const SessionTreeView& view) {
    std::string label;
    switch (view.filter) {
        case TreeFilter::Default:
            break;
        case TreeFilter::NoTools:
            label = " [no-tools]";
            break;
        case TreeFilter::UserOnly:
            label = " [user]";
            break;
        case TreeFilter::LabeledOnly:
            label = " [labeled]";
            break;
        case TreeFilter::All:
            label = " [all]";
            break;
    }
    if (view.show_label_time) label += " [+label time]";
    return label;
}

// Empty text counts as no number. This check guards the std::sto* calls below, which throw when
// they find no digits.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "14:05" today, "3/9 14:05" earlier this year, "24/3/9 14:05" in another year (UTC).
std::string label_time_text(const std::string& stored) {
    // Sixteen characters reach just past the minutes, as in "2024-03-09T14:05". A stored time
    // without the separators in these places is shown unchanged.
    if (stored.size() < 16 || stored[4] != '-' || stored[7] != '-' || stored[10] != 'T')
        return stored;
    const std::string_view text(stored);
    std::string_view year_text = text.substr(0, 4);
    bool negative = false;
    // A sign takes one of the four year characters and is removed before the digit check: "-044"
    // leaves "044" and gives the year -44.
    if (year_text[0] == '+' || year_text[0] == '-') {
        negative = year_text[0] == '-';
        year_text.remove_prefix(1);
    }
    const std::string_view month = text.substr(5, 2), day = text.substr(8, 2),
                           hour = text.substr(11, 2), minute = text.substr(14, 2);
    if (!all_digits(year_text) || !all_digits(month) || !all_digits(day) || !all_digits(hour) ||
        !all_digits(minute))
        return stored;
    const std::int64_t year = (negative ? -1 : 1) * std::stoll(std::string(year_text));
    const unsigned month_number = static_cast<unsigned>(std::stoul(std::string(month)));
    const unsigned day_number = static_cast<unsigned>(std::stoul(std::string(day)));
    std::string clock =
        fmt::format("{:02}:{:02}", std::stoi(std::string(hour)), std::stoi(std::string(minute)));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Whole days since the epoch, so the comparison with today uses the UTC date, as the stored
    // text is read without any time zone shift.
    const std::int64_t days = std::chrono::duration_cast<std::chrono::seconds>(now).count() / 86400;
    const CivilDate today = civil_from_days(days);
    if (year == today.year && month_number == today.month && day_number == today.day) return clock;
    if (year == today.year) return fmt::format("{}/{} {}", month_number, day_number, clock);
    // The remainder of a negative number is negative in C++, so 100 is added and the remainder
    // taken again: -44 gives 56, and 2024 gives 24.
    const std::int64_t short_year = ((year % 100) + 100) % 100;
    return fmt::format("{:02}/{}/{} {}", short_year, month_number, day_number, clock);
}

// A missing key, a value that is not a string and arguments that are no object all give empty
// text, so odd tool calls can still be drawn.
std::string json_text_argument(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return {};
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// An absent value stays apart from zero here, because the read range is written only when a number
// was really given.
std::optional<std::int64_t> json_integer_argument(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

// A search without a usable path is shown as running in the current directory.
std::string search_place(const Json& arguments) {
    if (arguments.is_object() && arguments.contains("path") && arguments["path"].is_string())
        return display_path(arguments["path"].get<std::string>());
    return ".";
}

// The call that the result of node `index` answers: a call of the nearest answer above it. An id
// is unique within one answer only: some providers number each answer's calls afresh.
const ToolCall* answered_call(const SessionTreeView& view, std::size_t index,
                              std::string_view call_id) {
    // Climbs the real parent links, not the visible ones, so the call is found even when its
    // answer is hidden from the rows.
    for (auto at = view.nodes[index].parent; at; at = view.nodes[*at].parent) {
        const AssistantMessage* answer = view.nodes[*at].entry.get().assistant_message();
        // Nodes that are no answer, such as the other results of the same answer, are passed over
        // on the way up.
        if (!answer) continue;
        for (const auto& block : answer->content)
            if (const ToolCall* call = block.as_tool_call(); call && call->id == call_id)
                return call;
        // The nearest answer decides even when it holds no such call. Climbing further could pair
        // the result with an older call that has the same id.
        return nullptr;
    }
    return nullptr;
}

// The summary is built from the call's arguments, not from the result's content. When no call is
// found, only the tool name kept in the result is left to show.
std::string tool_result_summary(const SessionTreeView& view, std::size_t index,
                                const ToolResultMessage& result) {
    const ToolCall* call = answered_call(view, index, result.tool_call_id);
    if (!call) return "[" + result.tool_name + "]";
    const std::string& tool = call->name;
    const Json& args = call->arguments.get();
    std::string path = json_text_argument(args, "path");
    // Either argument name may hold the path; "path" wins when it has text.
    if (path.empty()) path = json_text_argument(args, "file_path");
    path = display_path(path);
    if (tool == "read") {
        std::string range;
        const auto offset = json_integer_argument(args, "offset");
        const auto limit = json_integer_argument(args, "limit");
        if (offset || limit) {
            const std::int64_t start = offset.value_or(1);
            range = ":" + std::to_string(start);
            if (limit) range += "-" + std::to_string(start + *limit - 1);
        }
        return "[read: " + path + range + "]";
    }
    if (tool == "write" || tool == "edit") return "[" + tool + ": " + path + "]";
    if (tool == "bash") {
        bool cut = false;
        // The line breaks go first, so the fifty characters are counted on the text as it will be
        // shown; cut then decides whether dots follow.
        const std::string command =
            first_characters(one_line_text(json_text_argument(args, "command")), 50, cut);
        return "[bash: " + command + (cut ? "..." : "") + "]";
    }
    if (tool == "grep")
        return "[grep: /" + json_text_argument(args, "pattern") + "/ in " + search_place(args) +
               "]";
    if (tool == "find")
        return "[find: " + json_text_argument(args, "pattern") + " in " + search_place(args) + "]";
    if (tool == "ls") return "[ls: " + search_place(args) + "]";
    // A tool without a form of its own shows the first forty characters of its arguments as JSON.
    bool cut = false;
    const std::string compact = first_characters(to_json_text(args), 40, cut);
    return "[" + tool + ": " + compact + (cut ? "..." : "") + "]";
}

// Chooses the text by the kind of entry. Stored text passes through one_line_text, which keeps
// each entry to one row, and every style that is opened is closed again so it cannot run into what
// follows.
std::string entry_text_part(const SessionTreeView& view, std::size_t index, const Theme& theme) {
    const SessionEntry& entry = view.nodes[index].entry.get();
    if (auto* message = entry.as<MessageEntry>()) {
        if (auto* user = message->message.as_user())
            return theme.fg("accent") + "user: " + str(reset) +
                   one_line_text(visible_text(user->content));
        if (auto* assistant = message->message.as_assistant()) {
            const std::string prefix = theme.fg("success") + "assistant: " + str(reset);
            const std::string text = one_line_text(visible_text(assistant->content));
            // Text comes before status: an aborted or failed answer that still said something
            // shows its words. The notes below are for answers without visible text, with aborted
            // tested before the error message.
            if (!text.empty()) return prefix + text;
            if (assistant->stop_reason == StopReason::Aborted)
                return prefix + theme.fg("muted") + "(aborted)" + str(reset);
            if (assistant->error_message)
                return prefix + theme.fg("error") +
                       first_characters(one_line_text(*assistant->error_message), 80) + str(reset);
            return prefix + theme.fg("muted") + "(no content)" + str(reset);
        }
        if (auto* result = message->message.as_tool_result())
            return theme.fg("muted") + one_line_text(tool_result_summary(view, index, *result)) +
                   str(reset);
    }
    if (auto* change = entry.as<ModelChangeEntry>())
        return str(dim) + "[model: " + one_line_text(change->model_id) + "]" + str(reset);
    if (auto* level = entry.as<ThinkingLevelChangeEntry>())
        return str(dim) + "[thinking: " + one_line_text(level->thinking_level) + "]" + str(reset);
    // Adding 500 before the division rounds to the nearest thousand: 12,499 tokens show as 12k and
    // 12,500 as 13k.
    if (auto* compaction = entry.as<CompactionEntry>())
        return theme.fg("accent") +
               "[compaction: " + std::to_string((compaction->tokens_before + 500) / 1000) +
               "k tokens]" + str(reset);
    if (auto* summary = entry.as<BranchSummaryEntry>())
        return theme.fg("warning") + "[branch summary]: " + str(reset) +
               one_line_text(summary->summary);
    if (auto* info = entry.as<SessionInfoEntry>()) {
        if (info->name && !info->name->empty())
            return str(dim) + "[title: " + one_line_text(*info->name) + "]" + str(reset);
        // The reset that ends the italics ends the dim style too, so dim is started again for the
        // closing bracket.
        return str(dim) + "[title: " + str(italic) + "empty" + str(reset) + str(dim) + "]" +
               str(reset);
    }
    if (auto* label = entry.as<LabelEntry>())
        return str(dim) + "[label: " + (label->label ? one_line_text(*label->label) : "(cleared)") +
               "]" + str(reset);
    if (auto* leaf = entry.as<LeafEntry>())
        return str(dim) + "[leaf -> " + one_line_text(leaf->target_id.value_or("root")) + "]" +
               str(reset);
    // An entry of a kind not handled above gives no text; its row still shows the cursor and
    // marks.
    return {};
}

// The gutter of a row, three columns a level; the levels past `shown_levels` are not drawn, as
// the row is cut at the screen's width before them.
std::string gutter_text(const SessionTreeView& view, std::size_t index, std::size_t shown_levels) {
    const TreeViewNode& node = view.nodes[index];
    // With several roots the layout gives them depth 1, but that level has no column of its own.
    // One is taken off, so a child at depth 2 is drawn with one level.
    const std::size_t levels = view.multi_root && node.depth > 0 ? node.depth - 1 : node.depth;
    const std::size_t drawn = std::min(levels, shown_levels);
    // One slot for each drawn column, null where no ancestor left a gutter.
    const std::vector<const Gutter*> by_level = view.gutter_links.by_column(node.gutters, drawn);
    std::string gutter;
    for (std::size_t level = 0; level < drawn; ++level) {
        if (const Gutter* pair = by_level[level]) {
            // Ancestor gutters fill the earlier columns. The row's own connector belongs only in
            // its last level, and it is absent when that level lies past the drawn ones.
            gutter += gutter_column_text(*pair);
        } else if (node.connector && !node.forest_root && level + 1 == levels) {
            gutter += node.is_last ? "\u2514" : "\u251c";
            // The middle character shows the fold state: closed, open but foldable, or a plain
            // line. With the corner before it and the space after it, the level stays three
            // columns wide.
            if (view.folded.contains(node.entry.id())) {
                gutter += "\u229e";
            } else if (tree_row_foldable(view, index)) {
                gutter += "\u229f";
            } else {
                gutter += "\u2500";
            }
            gutter += " ";
        } else {
            gutter += "   ";
        }
    }
    // An empty gutter is returned bare, so rows without levels carry no needless style codes.
    return gutter.empty() ? gutter : str(dim) + gutter + str(reset);
}

// Puts the row together from left to right: cursor, gutter, fold mark, active path dot, label and
// entry text. The result may be wider than the screen, as session_tree_lines cuts it.
std::string tree_row(const SessionTreeView& view, std::size_t row, std::size_t width,
                     const Theme& theme) {
    const std::size_t index = view.visible[row];
    const TreeViewNode& node = view.nodes[index];
    std::string line = row == view.selected ? theme.fg("accent") + "\u203a " + str(reset) : "  ";
    // Enough levels to run past the width, so the row is cut where it would be with all of them.
    line += gutter_text(view, index, gutter_columns_within(width));
    // A row without a drawn connector has no gutter cell for the fold mark, so a closed fold is
    // marked here instead. An open one gets no mark.
    if (view.folded.contains(node.entry.id()) && (!node.connector || node.forest_root))
        line += theme.fg("accent") + "\u229e " + str(reset);
    if (view.active_path.contains(node.entry.id()))
        line += theme.fg("accent") + "\u2022 " + str(reset);
    if (node.label) {
        line += theme.fg("warning") + "[" + one_line_text(*node.label) + "] " + str(reset);
        if (view.show_label_time && node.label_time)
            line += theme.fg("muted") + one_line_text(label_time_text(*node.label_time)) + " " +
                    str(reset);
    }
    return line + entry_text_part(view, index, theme);
}

}  // namespace

std::vector<std::string> session_tree_lines(const InteractiveApp& app, const SessionTreeView& view,
                                            std::size_t width, std::size_t /*rows*/) {
    const Theme& theme = app.theme;
    std::vector<std::string> lines;
    // Every line goes through this helper, so none is added without being fitted to the width.
    auto add = [&](const std::string& line) { lines.push_back(fit_to_width(line, width)); };
    add(horizontal_rule(theme, width));
    add("");
    add("  " + theme.fg("heading") + str(bold) + "Session Tree" + str(reset));
    const Keybindings& keys = app.keybindings;
    const std::string hint =
        theme.fg("muted") + str(dim) +
        hint_line(
            {{hint_key_pair(keys, TuiAction::EditorCursorUp, TuiAction::EditorCursorDown), "move"},
             {hint_key_pair(keys, TuiAction::EditorCursorLeft, TuiAction::EditorCursorRight),
              "page"},
             {hint_key_pair(keys, AppAction::TreeFoldOrUp, AppAction::TreeUnfoldOrDown),
              "fold/branch"},
             {hint_key(keys, AppAction::TreeEditLabel), "label"},
             {hint_key_list(keys, {AppAction::TreeFilterDefault, AppAction::TreeFilterNoTools,
                                   AppAction::TreeFilterUserOnly, AppAction::TreeFilterLabeledOnly,
                                   AppAction::TreeFilterAll}),
              "filters"},
             {hint_key(keys, AppAction::TreeFilterCycleForward), "cycle filters"},
             {hint_key(keys, AppAction::TreeToggleLabelTimestamp), "label time"}}) +
        str(reset);
    // Two columns are kept for the indent. Raising the width to at least 3 first leaves one column
    // for text and keeps the unsigned subtraction from wrapping.
    for (const auto& piece : wrap_styled_text(hint, std::max<std::size_t>(width, 3) - 2))
        add("  " + piece);
    const std::string query =
        view.query.empty() ? theme.fg("muted") + str(dim) + "type to search\u2026" + str(reset)
                           : theme.fg("accent") + one_line_text(view.query) + str(reset);
    add("  " + theme.fg("muted") + "> " + str(reset) + query);
    add(horizontal_rule(theme, width));
    add("");
    // An open label edit takes the place of the rows and the position line, and the function
    // returns early with its own closing rule.
    if (view.label_edit) {
        add("  " + theme.fg("muted") + "Label (empty to remove):" + str(reset));
        add("  " + theme.fg("text") + one_line_text(view.label_edit->text) + str(reset));
        add("  " + theme.fg("muted") + str(dim) +
            hint_line({{hint_key(keys, TuiAction::SelectConfirm), "save"},
                       {hint_key(keys, TuiAction::SelectCancel), "cancel"}}) +
            str(reset));
        add("");
        add(horizontal_rule(theme, width));
        return lines;
    }
    const std::size_t count = view.visible.size();
    if (count == 0) {
        add("  " + theme.fg("muted") + "No entries found" + str(reset));
        add("  " + theme.fg("muted") + str(dim) + "(0/0)" + filter_label(view) + str(reset));
    } else {
        // Six rows are kept above the selection where possible, and the window stops at the end of
        // the list. With 40 rows, selection 20 starts at min(28, 14) = 14 and selection 38 at
        // min(28, 32) = 28. Lists of up to twelve rows start at 0.
        const std::size_t start = std::min(count > tree_window_rows ? count - tree_window_rows : 0,
                                           view.selected > 6 ? view.selected - 6 : 0);
        for (std::size_t row = start; row < count && row < start + tree_window_rows; ++row)
            add(tree_row(view, row, width, theme));
        // The selection counts from zero and the shown position from one. The total is the number
        // of visible rows, not of all nodes.
        add("  " + theme.fg("muted") + str(dim) + "(" + std::to_string(view.selected + 1) + "/" +
            std::to_string(count) + ")" + filter_label(view) + str(reset));
    }
    add("");
    add(horizontal_rule(theme, width));
    return lines;
}

}  // namespace moxel
