/*
 * Builds the --list-models table: the models are sorted, filtered by the search text and formatted
 * into padded columns.
 */
#include "cli/src/oneshot/model_listing.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/src/unicode_case.h"

namespace moxel {

std::pair<std::string_view, std::string_view> model_sort_key(const Model& model) {
    // The views point into `model`, so the pair must not outlive it.
    return {model.provider, model.id};
}

bool compare_models_by_key(const Model& left, const Model& right) {
    return model_sort_key(left) < model_sort_key(right);
}

std::string context_window_label(std::uint64_t tokens) {
    // Division drops the remainder: 1048576 and 1999999 both give "1M", 128500 gives "128K" and
    // 999 gives "0K".
    if (tokens > 999999) return fmt::format("{}M", tokens / 1000000);
    return fmt::format("{}K", tokens / 1000);
}

std::string model_listing_text(std::vector<Model> models,
                               const std::optional<std::string>& search) {
    // The stable sort keeps models with equal keys in their incoming order.
    if (models.size() >= 2) std::stable_sort(models.begin(), models.end(), compare_models_by_key);
    // The widths are minimums: a longer id or name pushes the columns after it to the right
    // instead of being cut.
    constexpr std::string_view kLine = "{:<12} {:<32} {:<24} {:>9} {:>8} {:>6}\n";
    std::string text =
        fmt::format(kLine, "PROVIDER", "MODEL", "NAME", "CONTEXT", "MAXOUT", "THINK");
    const std::optional<std::string> needle =
        search ? std::optional<std::string>(to_lower_full(*search)) : std::nullopt;
    for (const Model& model : models) {
        if (needle && to_lower_full(model.id).find(*needle) == std::string::npos &&
            to_lower_full(model.name).find(*needle) == std::string::npos)
            continue;
        text += fmt::format(kLine, model.provider, model.id, model.name,
                            context_window_label(model.context_window), model.max_tokens,
                            model.reasoning ? "yes" : "no");
    }
    return text;
}

}  // namespace moxel
