// Loading a models.json: reading its providers and models and building the catalog with them.
// The time should grow with the number of models alone, not with how they are split over
// providers: one provider holding every model against the same models over 100 providers.
#include <benchmark/benchmark.h>

#include <string>

#include "ai/src/custom_models.h"
#include "ai/src/model_catalog.h"

namespace moxel {
namespace {

std::string models_file(long models, long providers) {
    std::string text = R"({"providers": {)";
    const long per_provider = models / providers;
    for (long p = 0; p < providers; ++p) {
        if (p > 0) text += ',';
        text += "\"local-" + std::to_string(p) +
                R"(": {"baseUrl": "http://127.0.0.1:11434/v1", "apiKey": "k", "models": [)";
        for (long m = 0; m < per_provider; ++m) {
            if (m > 0) text += ',';
            const std::string id = "model-" + std::to_string(m);
            text += R"({"id": ")" + id + R"(", "name": "Model )" + std::to_string(m) +
                    R"(", "reasoning": true, "contextWindow": 32768})";
        }
        text += "]}";
    }
    text += "}}";
    return text;
}

void load_models_file(benchmark::State& state, long providers) {
    const long models = state.range(0);
    const std::string text = models_file(models, providers);
    for (auto _ : state) {
        auto file = parse_custom_models(text);
        if (!file) {
            state.SkipWithError(file.error().c_str());
            break;
        }
        ModelCatalog catalog = build_model_catalog(std::move(file->models));
        benchmark::DoNotOptimize(catalog);
    }
    state.SetItemsProcessed(state.iterations() * models);
}

void BM_LoadModelsFileOneProvider(benchmark::State& state) { load_models_file(state, 1); }
BENCHMARK(BM_LoadModelsFileOneProvider)
    ->Arg(12'500)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond);

void BM_LoadModelsFileHundredProviders(benchmark::State& state) { load_models_file(state, 100); }
BENCHMARK(BM_LoadModelsFileHundredProviders)
    ->Arg(12'500)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moxel
