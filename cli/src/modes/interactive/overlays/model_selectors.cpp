/*
 * Builds the selectors for the model and the thinking level from the app's present state, which
 * they only read. Each collects its items first and then moves them into a `SelectorState` made
 * for its kind.
 */
#include "cli/src/modes/interactive/overlays/model_selectors.h"

#include <algorithm>

#include "cli/src/modes/interactive/operations/model_operations.h"

namespace moxel {

SelectorState open_model_selector(const InteractiveApp& app) {
    std::vector<SelectorItem> items;
    for (const Model& model : available_models(app.facts.config_folder)) {
        SelectorItem item(model_key(model), model_key(model));
        item.detail = model.provider;
        item.note = model.name;
        // Provider and id must both match; the id alone would also mark a model of the same id
        // under another provider.
        item.current =
            model.provider == app.models.model().provider && model.id == app.models.model().id;
        items.push_back(std::move(item));
    }
    // Enter right away keeps the model in use.
    const auto current = std::find_if(items.begin(), items.end(),
                                      [](const SelectorItem& item) { return item.current; });
    // Worked out before the items are moved away. A match in the third item gives 2; if the
    // current model is not available, the first row is selected.
    const std::size_t selected =
        current == items.end() ? 0 : static_cast<std::size_t>(current - items.begin());
    SelectorState selector(SelectorKind::Model, "Select model", std::move(items));
    selector.selected = selected;
    return selector;
}

SelectorState open_thinking_selector(const InteractiveApp& app) {
    std::vector<SelectorItem> items;
    for (ThinkingLevel level : supported_thinking_levels(app.models.model())) {
        const std::string name(thinking_level_name(level));
        // The level's name fills both arguments of the item.
        items.emplace_back(name, name);
    }
    return SelectorState(SelectorKind::ThinkingLevel, "Thinking level", std::move(items));
}

}  // namespace moxel
