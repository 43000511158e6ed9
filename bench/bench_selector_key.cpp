// One key in an open selector of 1,000 items: the filter runs again and the overlay is drawn
// again, as a frame after a typed character does. Target: under 5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"

namespace {

void BM_SelectorKeyOverThousandItems(benchmark::State& state) {
    moxel::InteractiveApp app;
    app.keybindings = moxel::default_app_keybindings();
    app.theme = moxel::builtin_dark_theme();
    std::vector<moxel::SelectorItem> items;
    for (int i = 0; i < 1000; ++i) {
        moxel::SelectorItem item("Model number " + std::to_string(i) + " Ünïcode",
                                 "provider/model-" + std::to_string(i));
        item.detail = "provider-" + std::to_string(i % 17);
        items.push_back(std::move(item));
    }
    moxel::Editor editor;
    moxel::OverlaySlot overlay;
    moxel::CompletionSlot completion;
    moxel::KeyTargets targets{editor, overlay, completion};
    overlay.emplace(std::in_place_type<moxel::SelectorState>, moxel::SelectorKind::Model,
                    "Select model", std::move(items));
    const moxel::KeyPress typed{"7"};
    const moxel::KeyPress backspace{"backspace"};
    const moxel::KeyPress down{"down"};
    bool typing = true;
    for (auto _ : state) {
        // Alternating a typed character and its deletion keeps the query short and the list long.
        moxel::handle_overlay_key(app, targets, typing ? typed : backspace,
                                  typing ? std::optional<std::string>("7") : std::nullopt);
        typing = !typing;
        benchmark::DoNotOptimize(moxel::overlay_lines(app, *overlay, 120, 40));
        moxel::handle_overlay_key(app, targets, down, std::nullopt);
        benchmark::DoNotOptimize(moxel::overlay_lines(app, *overlay, 120, 40));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SelectorKeyOverThousandItems)->Unit(benchmark::kMillisecond);

}  // namespace
