// Streamed tool arguments: a 300 kB argument (a file's content, as the write tool receives it)
// arriving in 50-byte fragments, parsed after every fragment and once more at the end.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ai/src/partial_json.h"

namespace {

std::string file_write_arguments(std::size_t size) {
    static const char* kPieces[] = {"int main() {",      "\\n",        "    return 0;", "\\t",
                                    "\\\"quoted\\\"",    " ",          "caf\xc3\xa9",   "\\\\",
                                    "std::string text;", "// comment", "\\u00e9"};
    std::mt19937 random(3);
    std::string text = R"({"path":"src/generated/large_file.cpp","content":")";
    while (text.size() < size - 2) text += kPieces[random() % std::size(kPieces)];
    return text + "\"}";
}

constexpr std::size_t kFragment = 50;

// Streams `text` in fragments through the incremental parser, reading the value after each.
void feed_in_fragments(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        moxel::StreamedToolArguments arguments;
        for (std::size_t at = 0; at < text.size(); at += kFragment) {
            arguments.append(std::string_view(text).substr(at, kFragment));
            benchmark::DoNotOptimize(arguments.value());
        }
        benchmark::DoNotOptimize(arguments.value());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StreamedToolArguments300kB(benchmark::State& state) {
    const std::string text = file_write_arguments(300'000);
    feed_in_fragments(state, text);
}
BENCHMARK(BM_StreamedToolArguments300kB)->Unit(benchmark::kMillisecond);

// The same argument with raw line feeds inside its string, as some servers send it: the text is
// no longer the beginning of well-formed JSON, and its repaired form is followed as well.
void BM_StreamedToolArgumentsRawNewlines300kB(benchmark::State& state) {
    std::string text = file_write_arguments(300'000);
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) {
        text.replace(at, 2, 1, '\n');
    }
    feed_in_fragments(state, text);
}
BENCHMARK(BM_StreamedToolArgumentsRawNewlines300kB)->Unit(benchmark::kMillisecond);

// The same stream, the whole text re-parsed after every fragment: what the incremental parser
// saves. Shorter arguments, since the cost grows with the square of the length.
void BM_ReparseEveryFragment(benchmark::State& state) {
    const std::string text = file_write_arguments(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string so_far;
        for (std::size_t at = 0; at < text.size(); at += kFragment) {
            so_far.append(std::string_view(text).substr(at, kFragment));
            benchmark::DoNotOptimize(moxel::parse_tool_arguments(so_far));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReparseEveryFragment)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
