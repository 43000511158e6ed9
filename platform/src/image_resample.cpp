// Lanczos-3 resampling of the image layer (image.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/src/image.h"

namespace moxel {

namespace {

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// For every output position along one axis, the source positions that feed it and their
// normalised weights.
struct AxisWeights {
    std::vector<std::uint32_t> first;  // first source position of each output position
    std::vector<std::uint32_t> count;  // number of source positions
    std::vector<std::size_t> offset;   // where its weights start in `weights`
    std::vector<float> weights;
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t target) {
    AxisWeights axis;
    axis.first.resize(target);
    axis.count.resize(target);
    axis.offset.resize(target);
    const double scale = static_cast<double>(target) / source;
    // Shrinking widens the kernel so that every source pixel contributes.
    const double kernel_scale = std::min(1.0, scale);
    const double support = 3.0 / kernel_scale;
    std::vector<double> row;
    for (std::uint32_t i = 0; i < target; ++i) {
        const double center = (i + 0.5) / scale;
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        const auto hi =
            static_cast<std::int64_t>(std::min<double>(source - 1, std::ceil(center + support)));
        row.clear();
        double sum = 0.0;
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double w = lanczos3((j + 0.5 - center) * kernel_scale);
            row.push_back(w);
            sum += w;
        }
        axis.first[i] = static_cast<std::uint32_t>(lo);
        axis.count[i] = static_cast<std::uint32_t>(row.size());
        axis.offset[i] = axis.weights.size();
        for (double w : row) axis.weights.push_back(static_cast<float>(sum != 0.0 ? w / sum : 0.0));
    }
    return axis;
}

std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// row[k] = (or +=) weight * line[k], eight values at a time: the whole of the vertical pass, and
// most of the work when shrinking, so it is written for the vector unit.
void add_weighted_row(float* row, const std::uint8_t* line, std::size_t length, float weight,
                      bool first) {
    using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
    using Floats8 = float __attribute__((vector_size(32)));
    std::size_t k = 0;
    for (; k + 8 <= length; k += 8) {
        Bytes8 bytes;
        std::memcpy(&bytes, line + k, sizeof bytes);
        Floats8 sum = __builtin_convertvector(bytes, Floats8) * weight;
        if (!first) {
            Floats8 previous;
            std::memcpy(&previous, row + k, sizeof previous);
            sum += previous;
        }
        std::memcpy(row + k, &sum, sizeof sum);
    }
    for (; k < length; ++k) row[k] = (first ? 0.0f : row[k]) + weight * static_cast<float>(line[k]);
}

// Threads of a large resize: the work splits evenly into bands of rows.
constexpr std::uint32_t kMaxThreads = 4;

// Vertical filtering into floats, then horizontal filtering into RGBA bytes.
template <int Channels>
void resample(const Image& source, Image& target) {
    const std::size_t source_row = static_cast<std::size_t>(source.width) * Channels;
    const AxisWeights rows = axis_weights(source.height, target.height);
    const AxisWeights columns = axis_weights(source.width, target.width);
    const std::uint8_t* in = source.pixels.data();

    // One output row at a time: its vertical filtering (a row of source width) is then filtered
    // horizontally, so no image-sized buffer is needed between the passes. Bands of rows go to
    // threads of their own.
    const auto band = [&](std::uint32_t first_row, std::uint32_t end_row) {
        const auto row = std::make_unique_for_overwrite<float[]>(source_row);
        std::uint8_t* out =
            target.pixels.data() + static_cast<std::size_t>(first_row) * target.width * 4;
        for (std::uint32_t y = first_row; y < end_row; ++y) {
            for (std::uint32_t t = 0; t < rows.count[y]; ++t) {
                const float w = rows.weights[rows.offset[y] + t];
                const std::uint8_t* line =
                    in + static_cast<std::size_t>(rows.first[y] + t) * source_row;
                add_weighted_row(row.get(), line, source_row, w, t == 0);
            }
            for (std::uint32_t x = 0; x < target.width; ++x) {
                float sum[Channels] = {};
                const float* weights = columns.weights.data() + columns.offset[x];
                const float* pixel =
                    row.get() + static_cast<std::size_t>(columns.first[x]) * Channels;
                for (std::uint32_t t = 0; t < columns.count[x]; ++t, pixel += Channels)
                    for (int c = 0; c < Channels; ++c) sum[c] += weights[t] * pixel[c];
                for (int c = 0; c < Channels; ++c) out[c] = to_byte(sum[c]);
                if constexpr (Channels == 3) out[3] = 255;
                out += 4;
            }
        }
    };
    const std::uint64_t work = static_cast<std::uint64_t>(target.height) * source_row *
                               rows.weights.size() / std::max<std::size_t>(1, rows.count.size());
    const std::uint32_t bands =
        work < (1u << 24) ? 1 : std::min<std::uint32_t>(kMaxThreads, target.height);
    std::vector<std::jthread> workers;
    workers.reserve(bands - 1);
    for (std::uint32_t i = 1; i < bands; ++i)
        workers.emplace_back(band, target.height * i / bands, target.height * (i + 1) / bands);
    band(0, target.height / bands);
}

}  // namespace

Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height) {
    Image target;
    target.width = width;
    target.height = height;
    target.channels = 4;
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return target;
    target.pixels = PixelBuffer::allocate(static_cast<std::size_t>(width) * height * 4);
    if (width == source.width && height == source.height) {
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        const std::uint8_t* in = source.pixels.data();
        std::uint8_t* out = target.pixels.data();
        if (source.channels == 4) {
            std::memcpy(out, in, pixels * 4);
        } else {
            for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            }
        }
        return target;
    }
    if (source.channels == 4)
        resample<4>(source, target);
    else
        resample<3>(source, target);
    return target;
}

}  // namespace moxel
