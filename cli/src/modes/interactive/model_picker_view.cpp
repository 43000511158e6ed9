/*
 * Lays out the model picker as styled text lines: the query, a window of matching rows, then a
 * position counter and the selected model's note. The query filters the items first, and the
 * selection and the window are then worked out on the matches alone. Nothing is kept between
 * calls, so each one builds the lines again from the selector state.
 */
#include "cli/src/modes/interactive/model_picker_view.h"

#include "cli/src/modes/interactive/model_overlay_style.h"
#include "cli/src/modes/interactive/overlay_list.h"
#include "platform/src/unicode_case.h"

namespace moxel {
namespace {

// The items whose lowercased label or detail holds the lowercased query.
std::vector<const SelectorItem*> matching_items(const SelectorState& state) {
    const std::string query = to_lower_full(state.query);
    std::vector<const SelectorItem*> matches;
    for (const auto& item : state.items) {
        if (query.empty() || to_lower_full(item.label).find(query) != std::string::npos ||
            (item.detail && to_lower_full(*item.detail).find(query) != std::string::npos))
            matches.push_back(&item);
    }
    // The pointers lead into `state.items`, so they hold only while that list stays unchanged.
    return matches;
}

}  // namespace

std::vector<std::string> model_picker_lines(const SelectorState& state, const Theme& theme,
                                            std::size_t width) {
    using namespace overlay_style;
    std::vector<std::string> lines{rule(theme, width), ""};
    lines.push_back(
        colored(theme, "warning",
                "Only showing models from configured providers. Use /login to add providers."));
    lines.emplace_back();
    lines.push_back(colored(theme, "muted", "> ") + colored(theme, "text", shown(state.query)));
    lines.emplace_back();
    const auto matches = matching_items(state);
    // An index into the matches, not into `state.items`: with 3 matches, valid rows are 0 to 2.
    const std::size_t selected = effective_selection(state.selected, matches.size());
    // The 10 here and in the loop's bound must agree, or the selected row could fall outside the
    // rows drawn.
    const std::size_t start = window_start(selected, 10);
    for (std::size_t at = start; at < matches.size() && at < start + 10; ++at) {
        const SelectorItem& item = *matches[at];
        std::string after;
        if (item.detail) after += " " + colored(theme, "muted", "[" + shown(*item.detail) + "]");
        if (item.current) after += " " + colored(theme, "success", "\u2713");
        const std::string label = shown(item.label);
        lines.push_back((at == selected ? colored(theme, "accent", "\u2192 " + label)
                                        : "  " + colored(theme, "text", label)) +
                        after);
    }
    if (matches.empty()) {
        lines.push_back("  " + colored(theme, "muted", "No matching models"));
    } else {
        // The index counts from zero, so row 3 of 12 matches reads (4/12).
        lines.push_back("  " + theme.fg("muted") + std::string(dim) + "(" +
                        std::to_string(selected + 1) + "/" + std::to_string(matches.size()) + ")" +
                        std::string(reset));
        // Read only in this branch, because `matches[selected]` needs at least one match.
        if (matches[selected]->note)
            lines.push_back(
                "  " + colored(theme, "muted", "Model Name: " + shown(*matches[selected]->note)));
    }
    lines.emplace_back();
    lines.push_back(rule(theme, width));
    for (auto& line : lines) line = fit_to_width(line, width);
    return lines;
}

}  // namespace moxel
