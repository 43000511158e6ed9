// The frame renderer on a 10,000-line transcript with one changed row per frame: preparing the
// lines and painting the difference is what every redraw of a long session costs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/src/render.h"

namespace {

void BM_PrepareAndPaintOneChangedRow(benchmark::State& state) {
    std::vector<std::string> lines;
    lines.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        lines.push_back("\x1b[38;2;127;214;191mline " + std::to_string(i) +
                        "\x1b[0m of the transcript with some text: é, 中文 and more words");
    }
    moxel::Renderer renderer;
    benchmark::DoNotOptimize(renderer.paint_inline(moxel::prepare_frame_lines(lines, 120), 120));
    std::size_t frame = 0;
    for (auto _ : state) {
        lines[5000] = "changed row " + std::to_string(++frame) + std::string(moxel::cursor_marker);
        const auto prepared = moxel::prepare_frame_lines(lines, 120);
        benchmark::DoNotOptimize(renderer.paint_inline(prepared, 120));
    }
}
BENCHMARK(BM_PrepareAndPaintOneChangedRow)->Unit(benchmark::kMillisecond);

}  // namespace
