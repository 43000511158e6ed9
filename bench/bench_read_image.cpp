// The read tool with a large photograph: an 8000x6000 JPEG re-encoded to fit the inline budget
// should take under 3 s and under 600 MB of peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench/process_memory.h"
#include "platform/src/image.h"
#include "tools/src/read.h"

namespace {

namespace fs = std::filesystem;

// A photograph-like picture: smooth shapes with grain.
std::string photograph_jpeg(std::uint32_t width, std::uint32_t height) {
    moxel::Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    // Widening before the multiplication keeps the byte count out of 32-bit arithmetic; 8000 x
    // 6000 at 3 bytes a pixel is 144,000,000 bytes, which the loops fill row by row without
    // padding.
    image.pixels = moxel::PixelBuffer::allocate(static_cast<std::size_t>(width) * height * 3);
    // The fixed seed gives the same grain, and so the same picture, on each run.
    std::mt19937 random(11);
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // One draw from 0 to 23 is shared by the pixel's three channels.
            const int grain = static_cast<int>(random() % 24);
            *out++ = static_cast<std::uint8_t>((x / 31 + y / 17 + grain) % 256);
            *out++ = static_cast<std::uint8_t>((x * y / 9973 + grain) % 256);
            *out++ = static_cast<std::uint8_t>((y / 23 + grain * 2) % 256);
        }
    return *moxel::encode_jpeg(image, 90);
}

using moxel::bench::peak_rss_mb;
using moxel::bench::reset_peak_rss;

void BM_ReadLargeJpeg(benchmark::State& state) {
    std::string folder = (fs::temp_directory_path() / "moxel-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on `folder` holds the real name.
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        // The inner scope frees the encoded text before measuring starts.
        const std::string jpeg = photograph_jpeg(8000, 6000);
        std::ofstream(fs::path(folder) / "photo.jpg", std::ios::binary) << jpeg;
        state.counters["file_MB"] = static_cast<double>(jpeg.size()) / 1048576.0;
    }
    // Must follow the picture's construction, or its 144 MB pixel buffer would count towards the
    // reported peak.
    reset_peak_rss();
    moxel::ReadTool tool(folder);
    const moxel::Json arguments = {{"path", "photo.jpg"}};
    for (auto _ : state) {
        auto result =
            tool.execute("bench", arguments, moxel::CancelToken(), moxel::ToolUpdateSink{});
        if (!result || result->content.size() != 2) state.SkipWithError("no image in the result");
        benchmark::DoNotOptimize(result);
    }
    // Read once after the loop, so it is the highest over all iterations, not an average.
    state.counters["peak_rss_MB"] = peak_rss_mb();
    std::error_code error;
    // With the error_code overload, a failed removal does not throw.
    fs::remove_all(folder, error);
}
BENCHMARK(BM_ReadLargeJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
